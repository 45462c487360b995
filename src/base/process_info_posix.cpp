#include <malloc.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/errors.h"
#include "base/process_info.h"

namespace kova::process {

namespace {

using std::filesystem::path;

// An environment variable's value when it is set and not empty.
std::string_view Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string_view(value) : std::string_view();
}

// Same, only when it holds an absolute path (a relative one is to be ignored, as the XDG rules
// say for their variables).
path AbsoluteEnv(const char* name) {
  const path value(Env(name));
  return value.is_absolute() ? value : path();
}

std::chrono::nanoseconds ClockNow(clockid_t clock) {
  struct timespec now;
  ::clock_gettime(clock, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

[[noreturn]] void StartTimeUnreadable(std::string_view why) {
  throw InvalidOperationException("the process start time cannot be read: " + std::string(why));
}

}  // namespace

path ExecutablePath() {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) ThrowErrno(errno, "read link /proc/self/exe");
    if (static_cast<std::size_t>(length) < buffer.size())
      return path(buffer.data(), buffer.data() + length);
    buffer.resize(buffer.size() * 2);
  }
}

bool IsElevated() { return ::geteuid() == 0; }

std::uint32_t CurrentId() { return static_cast<std::uint32_t>(::getpid()); }

std::string UserName() {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
  for (;;) {
    struct passwd entry;
    struct passwd* found = nullptr;
    const int error = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    return found != nullptr && found->pw_name != nullptr ? std::string(found->pw_name)
                                                         : std::string();
  }
}

std::chrono::system_clock::time_point StartTime() {
  // Field 22 of /proc/self/stat is the start in clock ticks since boot. The name in field 2 is
  // in parentheses and may itself hold blanks and parentheses, so fields count from the last ')'.
  std::ifstream stat("/proc/self/stat");
  std::string line;
  if (!std::getline(stat, line)) StartTimeUnreadable("/proc/self/stat is not readable");
  const std::size_t name_end = line.rfind(')');
  if (name_end == std::string::npos) StartTimeUnreadable("/proc/self/stat has no name field");
  std::istringstream fields(line.substr(name_end + 1));
  std::string field;
  for (int index = 3; index <= 22 && fields >> field; ++index) {
  }
  if (!fields) StartTimeUnreadable("/proc/self/stat is too short");
  char* end = nullptr;
  const unsigned long long ticks = std::strtoull(field.c_str(), &end, 10);
  const long per_second = ::sysconf(_SC_CLK_TCK);
  if (end == field.c_str() || *end != '\0' || per_second <= 0) {
    StartTimeUnreadable("/proc/self/stat has no start time");
  }
  const auto since_boot = std::chrono::nanoseconds(
      static_cast<std::int64_t>(ticks / per_second) * 1'000'000'000 +
      static_cast<std::int64_t>(ticks % per_second) * 1'000'000'000 / per_second);
  // The boot instant in wall-clock time, to the nanosecond (/proc/stat's btime is whole seconds).
  const auto boot = ClockNow(CLOCK_REALTIME) - ClockNow(CLOCK_BOOTTIME);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(boot + since_boot));
}

std::string UiCultureName() {
  // LANGUAGE is a priority list ("pt_BR:pt:en"); the first usable entry counts.
  std::string_view languages = Env("LANGUAGE");
  while (!languages.empty()) {
    const std::size_t colon = languages.find(':');
    const std::string culture = CultureFromLocaleName(languages.substr(0, colon));
    if (!culture.empty()) return culture;
    languages = colon == std::string_view::npos ? std::string_view() : languages.substr(colon + 1);
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const std::string_view value = Env(name);
    if (value.empty()) continue;
    const std::string culture = CultureFromLocaleName(value);
    if (!culture.empty()) return culture;
  }
  return "en-US";
}

path LocalAppDataFolder() {
  if (path data = AbsoluteEnv("XDG_DATA_HOME"); !data.empty()) return data;
  path home = AbsoluteEnv("HOME");
  if (home.empty()) return {};
  return home / ".local" / "share";
}

path TempFolder() {
  if (path temp = AbsoluteEnv("TMPDIR"); !temp.empty()) return temp;
  return "/tmp";
}

void ReturnLargeBlocksWhenFreed() {
  // A fixed threshold also turns off glibc's adaptive one, which rises to the largest block
  // freed so far and then keeps 16 MiB chunks in the arenas after use. The trim threshold is set
  // as the adaptive rule would (twice the mmap threshold): at its 128 KiB default the heap would
  // be trimmed and grown again for every chunk-sized block.
  constexpr int kLargeBlock = 4 * 1024 * 1024;
  mallopt(M_MMAP_THRESHOLD, kLargeBlock);
  mallopt(M_TRIM_THRESHOLD, 2 * kLargeBlock);
}

}  // namespace kova::process
