// The canary's value and the report of a changed one, in place of the toolchain's own (which
// prints to a console the launcher does not have). Nothing here may allocate, lock or throw: it
// runs on a thread whose stack is known to be damaged.
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "base/stack_guard.h"

namespace {

constexpr std::uintptr_t kDefaultCanary = 0x2B992DDFA232ull;
constexpr DWORD kStackBufferOverrun = 0xC0000409u;

wchar_t crash_log[MAX_PATH * 4];
std::atomic<bool> have_crash_log{false};

char* Put(char* out, unsigned value, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + digits;
}

void Report() noexcept {
  if (!have_crash_log.load(std::memory_order_acquire)) return;
  const HANDLE file = CreateFileW(crash_log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  SYSTEMTIME now;
  GetSystemTime(&now);
  char line[sizeof kova::kStackSmashedLine + 32];
  char* p = Put(line, now.wYear, 4);
  *p++ = '-';
  p = Put(p, now.wMonth, 2);
  *p++ = '-';
  p = Put(p, now.wDay, 2);
  *p++ = 'T';
  p = Put(p, now.wHour, 2);
  *p++ = ':';
  p = Put(p, now.wMinute, 2);
  *p++ = ':';
  p = Put(p, now.wSecond, 2);
  *p++ = '.';
  p = Put(p, now.wMilliseconds, 3);
  *p++ = 'Z';
  *p++ = ' ';
  for (const char* s = kova::kStackSmashedLine; *s != '\0'; ++s) *p++ = *s;
  *p++ = '\n';
  DWORD written = 0;
  WriteFile(file, line, static_cast<DWORD>(p - line), &written, nullptr);
  CloseHandle(file);
}

}  // namespace

extern "C" {

// Read by every protected function's prologue and epilogue.
std::uintptr_t __stack_chk_guard = kDefaultCanary;

[[noreturn]] void __stack_chk_fail(void) {
  Report();
  TerminateProcess(GetCurrentProcess(), kStackBufferOverrun);
  __builtin_trap();
}

}  // extern "C"

namespace {

// Before any protected function of this file's executable or DLL runs (the C runtime itself is
// unprotected), from the values Windows' own compilers mix for their cookie.
__attribute__((constructor(101), no_stack_protector)) void ChooseCanary() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  FILETIME time;
  GetSystemTimeAsFileTime(&time);
  std::uintptr_t value = static_cast<std::uintptr_t>(counter.QuadPart);
  value ^= (static_cast<std::uintptr_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  value ^= static_cast<std::uintptr_t>(GetCurrentProcessId()) << 16;
  value ^= static_cast<std::uintptr_t>(GetCurrentThreadId()) << 40;
  value ^= GetTickCount64();
  __stack_chk_guard = value != 0 ? value : kDefaultCanary;
}

}  // namespace

namespace kova {

void NoteCrashLog(const std::filesystem::path& file) noexcept {
  const std::wstring& text = file.native();
  if (text.size() + 1 > sizeof crash_log / sizeof crash_log[0]) return;
  have_crash_log.store(false, std::memory_order_release);
  for (std::size_t i = 0; i < text.size(); ++i) crash_log[i] = text[i];
  crash_log[text.size()] = L'\0';
  have_crash_log.store(true, std::memory_order_release);
}

}  // namespace kova
