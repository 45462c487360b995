/*
 * Tests ClientWatch on temporary folders with a manual clock. It covers how OptionProblem judges
 * Option.ini up to the 64 KiB limit, how Unknown folds names, how the default Delay waits and
 * cancels, which folder events count as notices, and how a real folder watch behaves. Recorder
 * collects events from the watch's thread under a mutex. It hands them back up to a marker file's
 * event, so each step of RealChangesGiveTheirNotices is judged on its own events only.
 */
#include "game/client_watch.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "testkit/game/held_files_test_support.h"
#include "testkit/platform/files_test_support.h"

namespace kova::game {
namespace {

using namespace std::chrono_literals;

// Generous: a loaded machine may deliver late, and a passing test never waits this long.
constexpr auto kPatience = 60s;

class ClientWatchTest : public ::testing::Test {
 protected:
  ClientWatch Make() {
    // The manifest lists only system/L2.exe, so any other lock-rule file counts as unknown.
    return ClientWatch(client_.path(), testing::ManifestOf({{"system/L2.exe", "x"}}), timers_);
  }
  void Option(const std::string& content) { client_.Touch("system/Option.ini", content); }

  updater::TestFolder client_;
  ManualClock clock_;
  TimerService timers_{clock_};
};

TEST_F(ClientWatchTest, OptionProblemJudgesTheFile) {
  const ClientWatch watch = Make();
  // Each call reads afresh, so the same watch sees the folder and then the file appear.
  EXPECT_EQ(watch.OptionProblem(), "");  // no system folder
  client_.MakeFolder("system");
  EXPECT_EQ(watch.OptionProblem(), "");  // no file
  const struct {
    std::string content;
    std::string problem;
  } cases[] = {
      {"[Video]\nGamma=1.2001\n", ""},
      {"[Video]\nGamma=1.2002\n", "[Video] Gamma=1.2002"},
      {"[Video]\nGamma=1\n\xc3\xa9", "not plain ASCII text"},
      // Exactly 64 KiB is read (the last byte is not text); one byte more is not.
      {std::string(ClientWatch::kMaxOptionBytes - 1, ' ') + "\x01", "not plain ASCII text"},
      {std::string(ClientWatch::kMaxOptionBytes + 1, ' '), "it is larger than 64 KiB"},
  };
  for (const auto& c : cases) {
    Option(c.content);
    EXPECT_EQ(watch.OptionProblem(), c.problem) << c.content.substr(0, 30);
  }
}

TEST_F(ClientWatchTest, UnknownComparesFoldedNames) {
  const ClientWatch watch = Make();
  // The case differs from the manifest's L2.exe, yet the folded names match and nothing is
  // reported.
  client_.Touch("system/l2.EXE", "x");
  EXPECT_EQ(watch.Unknown(), "");
  client_.Touch("system/new.dll", "x");
  EXPECT_EQ(watch.Unknown(), "system/new.dll appeared and is not one of the release's files");
}

TEST_F(ClientWatchTest, DelayWaitsOnTheClockAndEndsWhenCancelled) {
  ClientWatch watch = Make();
  EXPECT_EQ(watch.RecheckDelay, 1s);
  std::atomic<bool> done{false};
  std::thread waiting([&] {
    watch.Delay(watch.RecheckDelay, CancelToken::None());
    done = true;
  });
  // Waits until the timer is registered, so the clock does not move before the wait has started.
  ASSERT_TRUE(timers_.WaitForPending(1, kPatience));
  // 999 ms leaves the one-second wait pending; the last millisecond ends it.
  clock_.Advance(999ms);
  EXPECT_FALSE(done);
  clock_.Advance(1ms);
  waiting.join();
  EXPECT_TRUE(done);

  CancelSource cancel;
  // An hour on a manual clock never passes by itself, so only the cancel can end this wait.
  std::thread cancelled([&] { EXPECT_THROW(watch.Delay(1h, cancel.Token()), OperationCancelled); });
  ASSERT_TRUE(timers_.WaitForPending(1, kPatience));
  cancel.Cancel();
  cancelled.join();
}

TEST(ClientWatchNoticeTest, WhichEventsAreNotices) {
  using K = FolderEventKind;
  const struct {
    FolderEvent event;
    bool notice;
  } cases[] = {
      {{K::kChanged, "Option.ini", ""}, true},
      {{K::kCreated, "OPTION.INI", ""}, true},
      {{K::kRenamed, "Option.bak", "Option.ini"}, true},
      {{K::kRenamed, "OPTION.INI", "other.txt"}, true},
      {{K::kRenamed, "", "option.ini"}, true},
      {{K::kLost, "", ""}, true},
      {{K::kDeleted, "Option.ini", ""}, false},
      {{K::kChanged, "Option.ini.kova-tmp", ""}, false},
      {{K::kChanged, "sub", ""}, false},
      {{K::kChanged, "Opt\xc4\xb1on.ini", ""}, false},  // a dotless i is not folded
      {{K::kRenamed, "a.txt", "b.txt"}, false},
  };
  // Names are matched folded in ASCII only, and a rename is a notice when either of its names is
  // Option.ini.
  for (const auto& c : cases) {
    EXPECT_EQ(ClientWatch::Notices(c.event), c.notice) << c.event.name << " " << c.event.old_name;
  }
}

// Records a folder's events and waits for one of them.
class Recorder {
 public:
  std::function<void(const FolderEvent&)> Callback() {
    return [this](const FolderEvent& event) {
      std::lock_guard lock(mu_);
      events_.push_back(event);
      cv_.notify_all();
    };
  }
  // The events before the first that `match` names, once it has arrived.
  std::vector<FolderEvent> Until(const std::function<bool(const FolderEvent&)>& match) {
    std::unique_lock lock(mu_);
    std::vector<FolderEvent> before;
    // The predicate runs under the lock on every wake-up, so events that arrived before this call
    // are found too.
    const bool arrived = cv_.wait_for(lock, kPatience, [&] {
      for (std::size_t i = 0; i < events_.size(); ++i) {
        if (match(events_[i])) {
          before.assign(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(i));
          // Erases up to and including the match, so the next call sees only later events.
          events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
          return true;
        }
      }
      return false;
    });
    // On timeout the test fails but goes on with an empty list.
    EXPECT_TRUE(arrived) << "no such event arrived";
    return before;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<FolderEvent> events_;
};

int NoticesIn(const std::vector<FolderEvent>& events) {
  int notices = 0;
  for (const FolderEvent& event : events) notices += ClientWatch::Notices(event) ? 1 : 0;
  return notices;
}

// Each step's events are those that arrived before the marker file written after it.
TEST(FolderWatchTest, RealChangesGiveTheirNotices) {
  updater::TestFolder client;
  const auto system = client.MakeFolder("system");
  Recorder recorder;
  auto watch = StartFolderWatch(system, recorder.Callback());
  ASSERT_TRUE(watch);
  int marker = 0;
  // Returns the events recorded since the previous marker; the change's own events are among them.
  const auto step = [&](const std::function<void()>& change) {
    change();
    const std::string name = "marker" + std::to_string(++marker);
    client.Touch("system/" + name);
    return recorder.Until([&](const FolderEvent& e) { return e.name == name; });
  };
  const auto write = [&](const std::string& name) { client.Touch("system/" + name, "[Video]\n"); };
  const auto rename = [&](const std::string& from, const std::string& to) {
    files::RenameReplace(system / from, system / to);
  };

  // Writes use EXPECT_GE, since one write may raise more than one change event.
  EXPECT_GE(NoticesIn(step([&] { write("Option.ini"); })), 1);
  EXPECT_EQ(NoticesIn(step([&] { write("other.txt"); })), 0);
  EXPECT_EQ(NoticesIn(step([&] { write("Option.ini.kova-tmp"); })), 0);
  EXPECT_EQ(NoticesIn(step([&] { client.Touch("system/sub/Option.ini"); })), 0);
  // Replaced by rename, as editors save: the new name is Option.ini.
  EXPECT_GE(NoticesIn(step([&] { rename("Option.ini.kova-tmp", "Option.ini"); })), 1);
  // A rename is one event carrying both names, so it gives exactly one notice.
  EXPECT_EQ(NoticesIn(step([&] { rename("Option.ini", "Option.bak"); })), 1);
  EXPECT_EQ(NoticesIn(step([&] { rename("other.txt", "OPTION.INI"); })), 1);
  // Deletions are never notices.
  EXPECT_EQ(NoticesIn(step([&] { files::RemoveFile(system / "OPTION.INI"); })), 0);
  EXPECT_GE(NoticesIn(step([&] { write("Option.ini"); })), 1);  // re-created
  // Twenty quick writes need only give at least one notice.
  EXPECT_GE(NoticesIn(step([&] {
              for (int i = 0; i < 20; ++i) write("Option.ini");
            })),
            1);
}

TEST(FolderWatchTest, WatchFolderCallsOnChangeAndNeedsTheFolder) {
  updater::TestFolder client;
  // No system folder yet, so WatchFolder returns null.
  EXPECT_EQ(ClientWatch::WatchFolder(client.path() / "system", [] {}), nullptr);
  const auto system = client.MakeFolder("system");
  std::mutex mu;
  std::condition_variable cv;
  int calls = 0;
  auto watch = ClientWatch::WatchFolder(system, [&] {
    std::lock_guard lock(mu);
    ++calls;
    cv.notify_all();
  });
  ASSERT_TRUE(watch);
  client.Touch("system/Option.ini", "[Video]\n");
  std::unique_lock lock(mu);
  EXPECT_TRUE(cv.wait_for(lock, kPatience, [&] { return calls > 0; }));
  // The callback takes mu, so mu is released before reset joins the watcher thread.
  lock.unlock();
  watch.reset();  // stops and joins while nothing is waiting
}

TEST(FolderWatchTest, ALinkedFolderIsNotWatched) {
  updater::TestFolder client;
  const auto real = client.MakeFolder("real");
  // Skips the test where a directory link cannot be made.
  KOVA_MAKE_LINK_OR_SKIP(real, client.path() / "system", files::test_support::LinkKind::kDirectory);
  EXPECT_THROW(StartFolderWatch(client.path() / "system", [](const FolderEvent&) {}), IOException);
}

}  // namespace
}  // namespace kova::game
