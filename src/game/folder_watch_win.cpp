/*
 * Watches one folder with an overlapped ReadDirectoryChangesW and a thread that waits on the
 * read's completion event and a stop event. The public StartFolderWatch passes a plain std::thread
 * starter to the internal one, which opens the folder itself rather than a link's target, checks
 * it, and gives the handle to DirectoryChangesWatch. The constructor issues the first read before
 * the thread starts; Run then delivers each completed buffer and issues the next, so at most one
 * read is pending at a time. Stopping sets stop_, and the thread cancels and waits out the pending
 * read before the handles and the buffer go.
 */
#include <windows.h>

#include <thread>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/path_text.h"
#include "base/text.h"
#include "base/win_path.h"
#include "game/folder_watch.h"

namespace kova::game {
namespace {

// File name, attributes, size, last write and creation time: 1 | 4 | 8 | 16 | 64.
constexpr DWORD kNotifyFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_ATTRIBUTES |
                                FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE |
                                FILE_NOTIFY_CHANGE_CREATION;
// The byte size passed to every read; buffer_ holds it as kBufferBytes / 4 DWORDs.
constexpr DWORD kBufferBytes = 64 * 1024;

class DirectoryChangesWatch final : public FolderWatch {
 public:
  // Both events are manual-reset and start unsignaled. The object owns `folder` from here, so
  // every failure path below closes it together with the events.
  DirectoryChangesWatch(HANDLE folder, std::function<void(const FolderEvent&)> on_event,
                        const internal::ThreadStart& start_thread)
      : folder_(folder),
        done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        on_event_(std::move(on_event)),
        buffer_(kBufferBytes / sizeof(DWORD)) {
    // A constructor that throws gets no destructor, hence the explicit Close before each throw.
    if (done_ == nullptr || stop_ == nullptr) {
      const DWORD error = GetLastError();
      Close();
      ThrowWin32(error, "CreateEventW");
    }
    // The first read is issued here, so that a failure to start reaches the caller.
    if (!Issue()) {
      // Saved before Close, whose CloseHandle calls may change the last error.
      const DWORD error = GetLastError();
      Close();
      ThrowWin32(error, "ReadDirectoryChangesW");
    }
    try {
      thread_ = start_thread([this] { Run(); });
    } catch (...) {
      // The read in flight would write into this object once it is gone.
      CancelRead();
      Close();
      throw;
    }
  }
  ~DirectoryChangesWatch() override {
    // stop_ stays signaled (manual reset), so Run sees it at its next wait even when a read
    // completes first.
    SetEvent(stop_);
    thread_.join();
    Close();
  }

 private:
  // The event is reset before the call so a signal left from the previous completion cannot wake
  // Run early; FALSE watches the folder alone, not its subtree.
  bool Issue() {
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = done_;
    ResetEvent(done_);
    return ReadDirectoryChangesW(folder_, buffer_.data(), kBufferBytes, FALSE, kNotifyFilter,
                                 nullptr, &overlapped_, nullptr) != 0;
  }

  // The read in flight is cancelled and waited for, so the buffer can go.
  void CancelRead() {
    CancelIoEx(folder_, &overlapped_);
    DWORD ignored = 0;
    // Waiting (TRUE) returns only when the system is done with overlapped_ and buffer_, whether
    // the read was cancelled or had already completed.
    GetOverlappedResult(folder_, &overlapped_, &ignored, TRUE);
  }

  void Run() {
    for (;;) {
      const HANDLE handles[2] = {done_, stop_};
      // The lowest signaled index is returned, so a completed read is delivered before a stop seen
      // at the same moment; the stop or a failed wait ends the thread.
      const DWORD which = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
      if (which != WAIT_OBJECT_0) {
        CancelRead();
        return;
      }
      DWORD got = 0;
      // done_ is already signaled, so no wait is needed here; a failed read ends the watch with
      // kLost.
      if (!GetOverlappedResult(folder_, &overlapped_, &got, FALSE)) {
        on_event_({FolderEventKind::kLost, "", ""});
        return;
      }
      if (got == 0) {
        on_event_({FolderEventKind::kLost, "", ""});  // the buffer overflowed
      } else {
        Deliver(got);
      }
      // The next read goes out only after the buffer has been delivered in full, since the system
      // writes into the same buffer.
      if (!Issue()) {
        on_event_({FolderEventKind::kLost, "", ""});
        return;
      }
    }
  }

  // Walks the records by NextEntryOffset, 0 marking the last. A rename comes as an old-name record
  // followed by a new-name record, so an old name waits in old_name for the next record: a new
  // name completes it, while any other record or the end of the buffer reports it alone as a move
  // out.
  void Deliver(DWORD size) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer_.data());
    std::string old_name;
    bool have_old = false;
    for (DWORD at = 0; at < size;) {
      const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(bytes + at);
      // FileName holds FileNameLength bytes of UTF-16 with no terminator, so the count in wchar_t
      // is the byte length divided by sizeof(wchar_t).
      const std::string name = text::WideToUtf8(
          std::wstring_view(info->FileName, info->FileNameLength / sizeof(wchar_t)));
      if (have_old && info->Action != FILE_ACTION_RENAMED_NEW_NAME) {
        on_event_({FolderEventKind::kRenamed, "", old_name});  // moved out of the folder
        have_old = false;
      }
      switch (info->Action) {
        case FILE_ACTION_ADDED:
          on_event_({FolderEventKind::kCreated, name, ""});
          break;
        case FILE_ACTION_REMOVED:
          on_event_({FolderEventKind::kDeleted, name, ""});
          break;
        case FILE_ACTION_MODIFIED:
          on_event_({FolderEventKind::kChanged, name, ""});
          break;
        case FILE_ACTION_RENAMED_OLD_NAME:
          old_name = name;
          have_old = true;
          break;
        case FILE_ACTION_RENAMED_NEW_NAME:
          // A new name with no old one before it came from outside the folder, so old_name is left
          // empty.
          on_event_({FolderEventKind::kRenamed, name, have_old ? old_name : ""});
          have_old = false;
          break;
        default:
          break;
      }
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
    if (have_old) on_event_({FolderEventKind::kRenamed, "", old_name});
  }

  // Each handle is reset after closing, so a later call closes nothing twice.
  void Close() {
    if (folder_ != INVALID_HANDLE_VALUE) CloseHandle(folder_);
    if (done_ != nullptr) CloseHandle(done_);
    if (stop_ != nullptr) CloseHandle(stop_);
    folder_ = INVALID_HANDLE_VALUE;
    done_ = stop_ = nullptr;
  }

  HANDLE folder_;
  HANDLE done_;
  HANDLE stop_;
  const std::function<void(const FolderEvent&)> on_event_;
  std::vector<DWORD> buffer_;  // DWORD-aligned, as the call requires
  OVERLAPPED overlapped_{};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<FolderWatch> StartFolderWatch(const std::filesystem::path& folder,
                                              std::function<void(const FolderEvent&)> on_event) {
  return internal::StartFolderWatch(folder, std::move(on_event),
                                    [](std::function<void()> run) { return std::thread(run); });
}

std::unique_ptr<FolderWatch> internal::StartFolderWatch(
    const std::filesystem::path& folder, std::function<void(const FolderEvent&)> on_event,
    const ThreadStart& start_thread) {
  // The folder itself, never a link's target.
  const HANDLE handle = CreateFileW(
      win::Win32Path(folder).c_str(), FILE_LIST_DIRECTORY,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  // FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open a directory, FILE_FLAG_OVERLAPPED allows the
  // asynchronous reads, and sharing all access leaves others free to write, rename or delete
  // inside the folder.
  if (handle == INVALID_HANDLE_VALUE) ThrowWin32(GetLastError(), "watch folder " + Utf8Of(folder));
  BY_HANDLE_FILE_INFORMATION info;
  // A failed query, a reparse point (opened as itself through FILE_FLAG_OPEN_REPARSE_POINT) and a
  // non-directory are all reported as IoError::kIsLink.
  if (!GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(handle);
    ThrowIoError(IoError::kIsLink, 0, "watch folder " + Utf8Of(folder));
  }
  // From here DirectoryChangesWatch owns the handle and closes it on each of its failure paths.
  return std::make_unique<DirectoryChangesWatch>(handle, std::move(on_event), start_thread);
}

}  // namespace kova::game
