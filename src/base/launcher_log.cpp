#include "base/launcher_log.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "base/errors.h"
#include "base/files.h"
#include "base/stack_guard.h"
#include "base/text.h"

namespace kova {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(std::int64_t z, int& year, unsigned& month, unsigned& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

}  // namespace

std::string FormatUtcTimestamp(std::int64_t unix_ms) {
  std::int64_t days = unix_ms >= 0 ? unix_ms / 86400000 : (unix_ms - 86399999) / 86400000;
  std::int64_t ms_of_day = unix_ms - days * 86400000;
  int year;
  unsigned month, day;
  CivilFromDays(days, year, month, day);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", year, month, day,
                static_cast<int>(ms_of_day / 3600000), static_cast<int>(ms_of_day / 60000 % 60),
                static_cast<int>(ms_of_day / 1000 % 60), static_cast<int>(ms_of_day % 1000));
  return buf;
}

LauncherLog::LauncherLog(const std::filesystem::path& folder, LogShareWait share_wait)
    : path_(folder / kFileName), share_wait_(std::move(share_wait)) {}

LauncherLog::~LauncherLog() { ReleaseCrashLog(crash_log_); }

bool LauncherLog::IsOdd(char16_t unit) noexcept {
  switch (text::CategoryOfUnit(unit)) {
    case text::Category::kLineSeparator:
    case text::Category::kParagraphSeparator:
    case text::Category::kControl:
    case text::Category::kFormat:
    case text::Category::kSurrogate:
    case text::Category::kPrivateUse:
    case text::Category::kUnassigned:
      return true;
    default:
      return false;
  }
}

std::string LauncherLog::FormatLine(std::int64_t unix_ms, std::string_view category,
                                    std::string_view text) {
  std::u16string line = text::Utf8ToUtf16(FormatUtcTimestamp(unix_ms));
  line += u' ';
  line += text::Utf8ToUtf16(category);
  line += u": ";
  for (char16_t unit : text::Utf8ToUtf16(text)) {
    if (line.size() >= kMaxLineUnits) break;
    line += IsOdd(unit) ? u' ' : unit;
  }
  line += u'\n';
  return text::Utf16ToUtf8(line);
}

void LauncherLog::Write(std::string_view category, std::string_view text) noexcept {
  std::string line;
  SteadyTime give_up;
  const Clock& clock = share_wait_.clock != nullptr ? *share_wait_.clock : RealClock::Instance();
  try {
    give_up = clock.SteadyNow() + share_wait_.limit;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    line = FormatLine(std::chrono::duration_cast<std::chrono::milliseconds>(now).count(),
                      category, text);
  } catch (...) {
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  std::chrono::milliseconds pause{1};
  for (;;) {
    bool writing = false;
    try {
      Append(line, writing);
      return;
    } catch (const IOException& e) {
      // Held by another writer: tried again, unless part of the line may be in the file.
      if (e.Kind() != IoError::kSharingViolation || writing) return;
    } catch (...) {
      // The line is lost; the caller goes on.
      return;
    }
    try {
      const Duration left = give_up - clock.SteadyNow();
      if (left <= Duration::zero()) return;
      const auto step = std::min(pause, std::chrono::ceil<std::chrono::milliseconds>(left));
      if (share_wait_.pause) {
        share_wait_.pause(step);
      } else {
        std::this_thread::sleep_for(step);
      }
      pause = std::min(pause * 2, LogShareWait::kLongestPause);
    } catch (...) {
      return;
    }
  }
}

// Another launcher may write to the same file. Whether to rotate is decided while the file is
// held, and so is whether the file is empty and needs the byte-order mark: of two launchers that
// cross the limit together, one moves the file and the other then finds the new one, adds to it,
// and writes no second mark.
void LauncherLog::Append(std::string& line, bool& writing) {
  files::CreateDirectories(path_.parent_path());
  // Looked at by its path first: the hold that rotates asks to rename the file, which a reader
  // that keeps it open without sharing deletion refuses, and that must not cost every line.
  const auto info = files::StatNoFollow(path_);
  if (info && info->size > kRotateAboveBytes) {
    std::filesystem::path old = path_;
    old += ".old";
    files::RenameReplaceIfLonger(path_, old, kRotateAboveBytes);
  }
  files::File file =
      files::File::OpenHeld(path_, files::Access::kAppend, files::Disposition::kOpenAlways);
  if (file.Size() == 0) line.insert(0, kByteOrderMark);
  writing = true;
  file.WriteAll(line);
  if (crash_log_ == 0) crash_log_ = KeepCrashLog(path_.parent_path(), share_wait_.limit);
}

}  // namespace kova
