#include "base/launcher_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <regex>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "base/files.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kova {
namespace {

namespace fs = std::filesystem;

// Lets a number of threads go on together, round after round. Not std::latch or std::barrier:
// where the runtime has no futex (the Windows build's), their waits check the count and then
// sleep in two steps, and a wake-up that falls in between is missed, so a thread can wait for
// ever (seen under Wine).
class Rendezvous {
 public:
  explicit Rendezvous(int parties) : parties_(parties) {}

  void ArriveAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t round = round_;
    if (++arrived_ == parties_) {
      arrived_ = 0;
      ++round_;
      next_.notify_all();
      return;
    }
    next_.wait(lock, [&] { return round_ != round; });
  }

 private:
  const int parties_;
  std::mutex mutex_;
  std::condition_variable next_;
  int arrived_ = 0;
  std::uint64_t round_ = 0;
};

class LauncherLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kova-log-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Whether the file holds exactly `want`; read in pieces, as a large file read whole round after
  // round costs much under the address sanitizer.
  static bool Holds(const fs::path& p, std::string_view want) {
    std::ifstream in(p, std::ios::binary);
    std::array<char, 65536> piece;
    while (in) {
      in.read(piece.data(), piece.size());
      const auto got = static_cast<std::size_t>(in.gcount());
      if (want.substr(0, got) != std::string_view(piece.data(), got)) return false;
      want.remove_prefix(got);
    }
    return in.eof() && want.empty();
  }

  // The lines of the log, byte-order mark removed.
  std::vector<std::string> Lines() {
    std::string all = Slurp(dir_ / "launcher.log");
    EXPECT_EQ(all.substr(0, 3), "\xEF\xBB\xBF");
    std::vector<std::string> lines;
    std::istringstream in(all.substr(3));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // A share wait that never sleeps: each pause is recorded, moves `clock` on when given, and then
  // runs `then`.
  LogShareWait Recorded(std::chrono::milliseconds limit, ManualClock* clock = nullptr,
                        std::function<void()> then = {}) {
    LogShareWait wait;
    wait.limit = limit;
    wait.clock = clock;
    wait.pause = [this, clock, then](std::chrono::milliseconds step) {
      pauses_.push_back(step);
      if (clock != nullptr) clock->Advance(step);
      if (then) then();
    };
    return wait;
  }

  fs::path dir_;
  std::vector<std::chrono::milliseconds> pauses_;
};

TEST(LauncherLogFormat, TimestampAndLineShape) {
  EXPECT_EQ(FormatUtcTimestamp(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(FormatUtcTimestamp(1769850307042), "2026-01-31T09:05:07.042Z");
  EXPECT_EQ(FormatUtcTimestamp(951782400999), "2000-02-29T00:00:00.999Z");
  EXPECT_EQ(LauncherLog::FormatLine(1769850307042, "stage", "ready"),
            "2026-01-31T09:05:07.042Z stage: ready\n");
}

TEST(LauncherLogFormat, OddCharactersBecomeBlanks) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  } cases[] = {
      {"line feed, tab, zero", std::string("a\nb\tc\0d\re", 9), "a b c d e"},
      {"emoji is two blanks", "x\xF0\x9F\x98\x80y", "x  y"},
      {"format and separators", "a\xE2\x80\x8B" "b\xE2\x80\xA8" "c", "a b c"},
      {"private use", "\xEE\x80\x80!", " !"},
      {"letters of other scripts kept", "\xC3\xA9\xD0\xB6\xE4\xB8\xAD \xCE\xB1", "\xC3\xA9\xD0\xB6\xE4\xB8\xAD \xCE\xB1"},
      {"no-break space kept", "a\xC2\xA0" "b", "a\xC2\xA0" "b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LauncherLog::FormatLine(0, "c", c.text), "1970-01-01T00:00:00.000Z c: " + c.want + "\n")
        << c.name;
  }
  // The category is written as given, odd characters and all.
  EXPECT_EQ(LauncherLog::FormatLine(0, "a\tb", "x"), "1970-01-01T00:00:00.000Z a\tb: x\n");
}

TEST(LauncherLogFormat, CutAtFourThousandUnits) {
  std::string line = LauncherLog::FormatLine(0, "updater", std::string(10000, 'x'));
  EXPECT_EQ(line.size(), 4001u);
  EXPECT_EQ(line.back(), '\n');
  // A category that fills the line leaves no room for text, and is never cut.
  std::string category(4100, 'k');
  EXPECT_EQ(LauncherLog::FormatLine(0, category, "text"),
            "1970-01-01T00:00:00.000Z " + category + ": \n");
  // Units, not bytes, are counted: a two-byte letter is one unit.
  std::string greek;
  for (int i = 0; i < 5000; ++i) greek += "\xCE\xB1";
  line = LauncherLog::FormatLine(0, "c", greek);
  EXPECT_EQ(line.size(), 28u + (4000u - 28u) * 2u + 1u);
}

TEST_F(LauncherLogTest, CreatesFileWithByteOrderMarkAndAppends) {
  LauncherLog log(dir_);
  EXPECT_EQ(log.Path(), dir_ / "launcher.log");
  EXPECT_FALSE(fs::exists(dir_));  // nothing on disk before the first write
  log.Write("stage", "one");
  log.Write("", "two");
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z stage: one")))
      << lines[0];
  EXPECT_THAT(lines[1], ::testing::EndsWith("Z : two"));
}

TEST_F(LauncherLogTest, RotatesOnlyAboveOneMebibyte) {
  fs::create_directories(dir_);
  const fs::path log_path = dir_ / "launcher.log";
  const fs::path old_path = dir_ / "launcher.log.old";
  { std::ofstream(old_path) << "older"; }
  { std::ofstream(log_path, std::ios::binary) << std::string(1048576, 'a'); }
  LauncherLog log(dir_);
  log.Write("c", "at the limit");
  EXPECT_GT(fs::file_size(log_path), 1048576u);
  EXPECT_EQ(Slurp(old_path), "older");

  log.Write("c", "past the limit");
  EXPECT_GT(fs::file_size(old_path), 1048576u);
  EXPECT_THAT(Slurp(old_path), ::testing::EndsWith("c: at the limit\n"));
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::EndsWith("c: past the limit"));
}

// A failure other than the file held by another writer loses the line at once, without waiting.
TEST_F(LauncherLogTest, BlockedRotationLosesTheLineQuietlyAndRetries) {
  fs::create_directories(dir_ / "launcher.log.old" / "blocker");
  { std::ofstream(dir_ / "launcher.log", std::ios::binary) << std::string(1048577, 'a'); }
  LauncherLog log(dir_, Recorded(std::chrono::seconds(30)));
  log.Write("c", "lost");  // the move fails: the line is lost, nothing throws
  EXPECT_EQ(fs::file_size(dir_ / "launcher.log"), 1048577u);
  EXPECT_TRUE(pauses_.empty());

  fs::remove_all(dir_ / "launcher.log.old");
  log.Write("c", "kept");
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::EndsWith("c: kept"));
}

TEST_F(LauncherLogTest, UnwritableFolderLosesLinesSilently) {
  fs::create_directories(dir_);
  { std::ofstream(dir_ / "a-file") << "x"; }
  LauncherLog log(dir_ / "a-file" / "sub", Recorded(std::chrono::seconds(30)));
  log.Write("c", "nowhere to go");
  EXPECT_FALSE(fs::exists(dir_ / "a-file" / "sub"));
  EXPECT_TRUE(pauses_.empty());
}

TEST_F(LauncherLogTest, LinesFromManyThreadsArriveWhole) {
  constexpr int kThreads = 8, kLines = 200;
  LauncherLog log(dir_);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kLines; ++i) {
        log.Write("t" + std::to_string(t), std::string(100, static_cast<char>('a' + t)));
      }
    });
  }
  for (auto& th : threads) th.join();
  auto lines = Lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  std::regex shape("^\\S+ t([0-7]): ([a-h])\\2{99}$");
  for (const auto& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
    EXPECT_EQ(m[1].str()[0] - '0', m[2].str()[0] - 'a');
  }
}

// Two logs on one folder, as two launchers have at a self-update's hand-over: on Windows each
// append shares the file for reading only, so the other's append meets a sharing violation while
// one is under way. Each waits for the other (the wait's limit is long here, so that no
// scheduling delay can lose a line): every line of both arrives, whole and in its writer's order.
TEST_F(LauncherLogTest, TwoLogsOnOneFolderKeepEveryLine) {
  constexpr int kLines = 400;
  LogShareWait wait;
  wait.limit = std::chrono::seconds(60);
  LauncherLog first(dir_, wait);
  LauncherLog second(dir_, wait);
  first.Write("a", "before the race");  // the file and its byte-order mark exist before the race
  Rendezvous start(2);
  auto writer = [&start](LauncherLog& log, char mark) {
    start.ArriveAndWait();
    for (int i = 0; i < kLines; ++i) {
      log.Write(std::string(1, mark), std::to_string(i) + " " + std::string(100, mark));
    }
  };
  std::thread a(writer, std::ref(first), 'a');
  std::thread b(writer, std::ref(second), 'b');
  a.join();
  b.join();

  auto lines = Lines();
  ASSERT_FALSE(lines.empty());
  lines.erase(lines.begin());
  std::regex shape("^\\S+ ([ab]): ([0-9]+) ([ab])\\3{99}$");
  std::vector<int> numbers[2];
  for (const auto& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
    ASSERT_EQ(m[1].str(), m[3].str());
    numbers[m[1].str()[0] - 'a'].push_back(std::stoi(m[2].str()));
  }
  std::vector<int> every(kLines);
  std::iota(every.begin(), every.end(), 0);
  for (int writer = 0; writer < 2; ++writer) {
    EXPECT_TRUE(numbers[writer] == every)
        << "writer " << static_cast<char>('a' + writer) << ": " << numbers[writer].size() << " of "
        << kLines << " lines arrived";
  }
}

// Two logs on one folder whose first lines meet the limit together, as two launchers' may: round
// after round, both write one line at the same moment. The file past the limit is moved to the
// ".old" file once, whole, and the new file (or, with no file yet, the first one) starts with one
// byte-order mark and holds both lines. The second writer finds the new file and adds to it.
TEST_F(LauncherLogTest, TwoLogsCrossingTheLimitTogetherRotateOnce) {
  constexpr int kRounds = 150;
  const std::string bom = "\xEF\xBB\xBF";
  const std::string earlier = bom + std::string(LauncherLog::kRotateAboveBytes, 'e') + "\n";
  struct Case {
    const char* name;
    std::optional<std::string> log_before;
  };
  const Case cases[] = {
      {"past the limit", earlier},
      {"no file yet", std::nullopt},
  };
  LogShareWait wait;
  wait.limit = std::chrono::seconds(60);  // a scheduling delay must not lose a line
  wait.pause = [](std::chrono::milliseconds) { std::this_thread::yield(); };
  LauncherLog logs[] = {LauncherLog(dir_, wait), LauncherLog(dir_, wait)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rendezvous sync(3);
    auto writer = [&sync](LauncherLog& log, char mark) {
      for (int round = 0; round < kRounds; ++round) {
        sync.ArriveAndWait();  // the files are ready
        log.Write(std::string(1, mark), "round " + std::to_string(round));
        sync.ArriveAndWait();  // the line is written
      }
    };
    std::thread a(writer, std::ref(logs[0]), 'a');
    std::thread b(writer, std::ref(logs[1]), 'b');
    std::map<std::string, int> faults;  // each fault seen, and in how many rounds
    for (int round = 0; round < kRounds; ++round) {
      fs::create_directories(dir_);
      fs::remove(dir_ / "launcher.log");
      fs::remove(dir_ / "launcher.log.old");
      if (c.log_before) std::ofstream(dir_ / "launcher.log", std::ios::binary) << *c.log_before;
      sync.ArriveAndWait();
      sync.ArriveAndWait();

      std::string fault;
      const std::string log = Slurp(dir_ / "launcher.log");
      const std::string suffix = ": round " + std::to_string(round);
      std::vector<std::string> marks;
      std::istringstream lines(log.substr(std::min(log.size(), bom.size())));
      for (std::string line; std::getline(lines, line);) {
        marks.push_back(line.size() > suffix.size() + 2 && line.ends_with(suffix)
                            ? line.substr(line.size() - suffix.size() - 1, 1)
                            : line.substr(0, 40));
      }
      std::sort(marks.begin(), marks.end());
      if (c.log_before ? !Holds(dir_ / "launcher.log.old", *c.log_before)
                       : fs::exists(dir_ / "launcher.log.old")) {
        fault = "the .old file does not hold the earlier log";
      } else if (!log.starts_with(bom) || log.find(bom, 1) != std::string::npos) {
        fault = "the log does not hold exactly one byte-order mark, at its start";
      } else if (marks != std::vector<std::string>{"a", "b"}) {
        fault = "the log holds " + std::to_string(marks.size()) + " lines, not one of each writer";
      }
      if (!fault.empty()) ++faults[fault];
    }
    a.join();
    b.join();
    for (const auto& [fault, rounds] : faults) {
      ADD_FAILURE() << fault << ", in " << rounds << " of " << kRounds << " rounds";
    }
  }
}

#ifdef _WIN32
// The log held open for appending, as another launcher's append holds it: the line waits, and
// once the holder lets go (here at the first pause) it is written, through the rotation too.
TEST_F(LauncherLogTest, AHeldLogIsWaitedForThenWritten) {
  struct Case {
    const char* name;
    std::size_t size_before;
  } cases[] = {{"append", 0}, {"rotation", 1048577}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    pauses_.clear();
    {
      std::ofstream(dir_ / "launcher.log", std::ios::binary)
          << "\xEF\xBB\xBF" << std::string(c.size_before, 'a');
    }
    files::File holder = files::File::Open(dir_ / "launcher.log", files::Access::kAppend,
                                           files::Disposition::kOpenAlways, files::Share::kRead);
    LauncherLog log(dir_,
                    Recorded(std::chrono::seconds(30), nullptr, [&holder] { holder.Close(); }));
    log.Write("c", "after the hold");
    EXPECT_EQ(pauses_, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1)});
    const auto lines = Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.back(), ::testing::EndsWith("c: after the hold"));
    EXPECT_EQ(fs::exists(dir_ / "launcher.log.old"), c.size_before > 0);
  }
}

// A program that keeps the log open for writing costs each line the wait's limit, counted from
// the call, and no more: the line is then lost and the caller goes on.
TEST_F(LauncherLogTest, AHolderThatNeverLetsGoCostsEachLineTheLimit) {
  LauncherLog(dir_).Write("c", "before the hold");
  const auto before = fs::file_size(dir_ / "launcher.log");
  files::File holder = files::File::Open(dir_ / "launcher.log", files::Access::kAppend,
                                         files::Disposition::kOpenAlways, files::Share::kRead);
  ManualClock clock;
  LauncherLog log(dir_, Recorded(LogShareWait::kLimit, &clock));
  for (int line = 1; line <= 2; ++line) {
    SCOPED_TRACE(line);
    pauses_.clear();
    const SteadyTime start = clock.SteadyNow();
    log.Write("c", "lost");
    EXPECT_EQ(clock.SteadyNow() - start, LogShareWait::kLimit);
    ASSERT_GT(pauses_.size(), 1u);
    EXPECT_EQ(pauses_.front(), std::chrono::milliseconds(1));
  }
  holder.Close();
  EXPECT_EQ(fs::file_size(dir_ / "launcher.log"), before);
}
#else
// Two processes on one folder: each append holds the file under a lock, which the other waits
// for (the wait's limit is long here, so that no scheduling delay can lose a line). Every line
// arrives, whole.
TEST_F(LauncherLogTest, LinesFromTwoProcessesArriveWhole) {
  constexpr int kLines = 300;
  LogShareWait wait;
  wait.limit = std::chrono::seconds(60);
  LauncherLog log(dir_, wait);
  log.Write("p", std::string(200, 'p'));  // the file and its byte-order mark exist before the race
  pid_t child = fork();
  ASSERT_NE(child, -1);
  const char mark = child == 0 ? 'c' : 'p';
  for (int i = 0; i < kLines; ++i) log.Write(std::string(1, mark), std::string(200, mark));
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  auto lines = Lines();
  EXPECT_EQ(lines.size(), static_cast<size_t>(2 * kLines + 1));
  std::regex shape("^\\S+ ([cp]): ([cp])\\2{199}$");
  for (const auto& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
    EXPECT_EQ(m[1].str(), m[2].str().substr(0, 1));
  }
}
#endif

}  // namespace
}  // namespace kova
