// The launcher's one log: "launcher.log" in the per-user folder, one line per event. Writing never
// fails for the caller; a line that cannot be written is lost.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace kova {

// How long a line waits for the log while another program holds it open for writing: another
// launcher appending or rotating at the same moment (each holds the file as files::File::OpenHeld
// does: on Windows sharing it for reading only, on POSIX under a lock), which makes the open or
// the rotation meet a sharing violation. The step is tried again after short pauses, the first of
// 1 ms, each twice the one before up to kLongestPause, until `limit` has passed since the line was
// written; then the line is lost. Any other failure loses the line at once.
struct LogShareWait {
  static constexpr std::chrono::milliseconds kLimit{50};
  static constexpr std::chrono::milliseconds kLongestPause{16};

  std::chrono::milliseconds limit = kLimit;
  // Measures the wait; the real clock when null.
  const Clock* clock = nullptr;
  // Makes one pause; the calling thread sleeps when empty.
  std::function<void(std::chrono::milliseconds)> pause;
};

class LauncherLog {
 public:
  static constexpr std::size_t kMaxLineUnits = 4000;
  static constexpr std::uintmax_t kRotateAboveBytes = 1048576;
  static constexpr char kFileName[] = "launcher.log";

  explicit LauncherLog(const std::filesystem::path& folder, LogShareWait share_wait = {});
  ~LauncherLog();
  LauncherLog(const LauncherLog&) = delete;
  LauncherLog& operator=(const LauncherLog&) = delete;

  const std::filesystem::path& Path() const noexcept { return path_; }

  // Appends "<UTC time> <category>: <text>\n". Odd characters of the text become blanks, the text
  // is cut once the line holds kMaxLineUnits UTF-16 units. Never throws. A held file is waited
  // for until the share wait's limit has passed since the call, the time spent behind another
  // thread's line of this log included: a program that keeps the file open costs each line about
  // that limit at most, on whichever thread writes it.
  void Write(std::string_view category, std::string_view text) noexcept;

  // Line separator, paragraph separator, control, format, surrogate, private use or unassigned.
  static bool IsOdd(char16_t unit) noexcept;

  // The line Write appends, for the given time (Unix milliseconds, UTC).
  static std::string FormatLine(std::int64_t unix_ms, std::string_view category,
                                std::string_view text);

 private:
  // Rotates when due and appends the line. `writing` is set once the line is being written.
  void Append(std::string& line, bool& writing);

  std::filesystem::path path_;
  LogShareWait share_wait_;
  std::mutex mutex_;
  // The stack guard's hold on the log's folder, from the first line on (base/stack_guard.h);
  // under mutex_.
  std::uint64_t crash_log_ = 0;
};

// "yyyy-MM-ddTHH:mm:ss.fffZ" for a Unix time in milliseconds.
std::string FormatUtcTimestamp(std::int64_t unix_ms);

}  // namespace kova
