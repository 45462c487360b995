// The launcher's one log: "launcher.log" in the per-user folder, one line per event. Writing never
// fails for the caller; a line that cannot be written is lost.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace kova {

class LauncherLog {
 public:
  static constexpr std::size_t kMaxLineUnits = 4000;
  static constexpr std::uintmax_t kRotateAboveBytes = 1048576;
  static constexpr char kFileName[] = "launcher.log";

  explicit LauncherLog(const std::filesystem::path& folder);
  ~LauncherLog();
  LauncherLog(const LauncherLog&) = delete;
  LauncherLog& operator=(const LauncherLog&) = delete;

  const std::filesystem::path& Path() const noexcept { return path_; }

  // Appends "<UTC time> <category>: <text>\n". Odd characters of the text become blanks, the text
  // is cut once the line holds kMaxLineUnits UTF-16 units. Never throws.
  void Write(std::string_view category, std::string_view text) noexcept;

  // Line separator, paragraph separator, control, format, surrogate, private use or unassigned.
  static bool IsOdd(char16_t unit) noexcept;

  // The line Write appends, for the given time (Unix milliseconds, UTC).
  static std::string FormatLine(std::int64_t unix_ms, std::string_view category,
                                std::string_view text);

 private:
  std::filesystem::path path_;
  std::mutex mutex_;
  // The stack guard's hold on the log's folder, from the first line on (base/stack_guard.h);
  // under mutex_.
  std::uint64_t crash_log_ = 0;
};

// "yyyy-MM-ddTHH:mm:ss.fffZ" for a Unix time in milliseconds.
std::string FormatUtcTimestamp(std::int64_t unix_ms);

}  // namespace kova
