/*
 * Watches one folder through inotify on a thread of its own and turns each raw event into a
 * FolderEvent for the callback. StartFolderWatch opens a non-blocking inotify descriptor with one
 * watch plus an eventfd and hands both to InotifyWatch, whose constructor starts Run. Run polls
 * both descriptors, reads batches of events and passes each to Deliver. An IN_MOVED_FROM waits in
 * moved_from_ until its IN_MOVED_TO pairs with it or FlushUnmatched reports it as a move out. The
 * destructor wakes the thread through the eventfd, joins it and only then closes both descriptors.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <thread>

#include "base/errors.h"
#include "base/path_text.h"
#include "game/folder_watch.h"

namespace kova::game {
namespace {

// IN_ONLYDIR makes the add fail unless the path is a directory, IN_DONT_FOLLOW keeps a link at the
// path from being followed, and IN_EXCL_UNLINK drops events for children once they are unlinked.
constexpr std::uint32_t kMask = IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

class InotifyWatch final : public FolderWatch {
 public:
  InotifyWatch(int inotify, int wake, std::function<void(const FolderEvent&)> on_event)
      : inotify_(inotify), wake_(wake), on_event_(std::move(on_event)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~InotifyWatch() override {
    ::eventfd_write(wake_, 1);
    thread_.join();
    ::close(inotify_);
    ::close(wake_);
  }

 private:
  void Run() {
    // Each record's len counts its padded name, so the next record starts at sizeof(inotify_event)
    // + len from this one.
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
      const int ready = ::poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      // A poll error other than EINTR, or any count on the eventfd, ends the thread without a
      // kLost event.
      if (ready < 0 || (fds[1].revents & POLLIN)) return;
      const ssize_t got = ::read(inotify_, buffer, sizeof buffer);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // A read that returns 0, or fails with anything but EINTR or EAGAIN, is reported once as
      // kLost and ends the watch.
      if (got <= 0) {
        on_event_({FolderEventKind::kLost, "", ""});
        return;
      }
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (!Deliver(*event)) return;
      }
      // Both halves of a rename inside the folder arrive in one read.
      FlushUnmatched(0);
    }
  }

  // False once the watch has ended (the folder went away).
  bool Deliver(const inotify_event& event) {
    // len 0 means the event is about the watched folder itself, as IN_IGNORED is.
    const std::string name = event.len > 0 ? std::string(event.name) : std::string();
    if (event.mask & IN_Q_OVERFLOW) {
      on_event_({FolderEventKind::kLost, "", ""});
    } else if (event.mask & IN_IGNORED) {
      on_event_({FolderEventKind::kLost, "", ""});
      // IN_IGNORED comes when the watch is removed, as when the folder goes away; false makes Run
      // return.
      return false;
    } else if (event.mask & IN_MOVED_FROM) {
      // The matching IN_MOVED_TO, when the new name is in this folder, follows at once.
      moved_from_[event.cookie] = name;
      // An older waiting half under another cookie can no longer be paired and is reported now;
      // this one stays for the next event.
      FlushUnmatched(event.cookie);
      return true;
    } else if (event.mask & IN_MOVED_TO) {
      std::string old_name;
      const auto from = moved_from_.find(event.cookie);
      if (from != moved_from_.end()) {
        old_name = std::move(from->second);
        moved_from_.erase(from);
      }
      // With no waiting half, the entry moved in from outside and old_name stays empty.
      on_event_({FolderEventKind::kRenamed, name, old_name});
    } else if (event.mask & IN_CREATE) {
      on_event_({FolderEventKind::kCreated, name, ""});
    } else if (event.mask & IN_DELETE) {
      on_event_({FolderEventKind::kDeleted, name, ""});
    } else if (event.mask & (IN_MODIFY | IN_ATTRIB)) {
      on_event_({FolderEventKind::kChanged, name, ""});
    }
    // Any other event flushes all waiting halves, so a move out is reported before the event that
    // followed it.
    FlushUnmatched(0);
    return true;
  }

  // A move out of the folder has no IN_MOVED_TO: it is a rename with no new name here.
  void FlushUnmatched(std::uint32_t keep) {
    for (auto it = moved_from_.begin(); it != moved_from_.end();) {
      if (it->first == keep) {
        ++it;
        continue;
      }
      on_event_({FolderEventKind::kRenamed, "", it->second});
      it = moved_from_.erase(it);
    }
  }

  const int inotify_;
  const int wake_;
  const std::function<void(const FolderEvent&)> on_event_;
  // IN_MOVED_FROM halves by cookie, touched only by the watch thread.
  std::map<std::uint32_t, std::string> moved_from_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<FolderWatch> StartFolderWatch(const std::filesystem::path& folder,
                                              std::function<void(const FolderEvent&)> on_event) {
  const int inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify < 0) ThrowErrno(errno, "watch folder " + Utf8Of(folder));
  if (::inotify_add_watch(inotify, folder.c_str(), kMask) < 0) {
    // errno is saved before close, so the error reported is that of the call that failed.
    const int error = errno;
    ::close(inotify);
    ThrowErrno(error, "watch folder " + Utf8Of(folder));
  }
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    const int error = errno;
    ::close(inotify);
    ThrowErrno(error, "watch folder " + Utf8Of(folder));
  }
  return std::make_unique<InotifyWatch>(inotify, wake, std::move(on_event));
}

}  // namespace kova::game
