// The canary's value and the report of a changed one, in place of the toolchain's own (which
// prints to a console the launcher does not have). The report may not allocate, lock or throw: it
// runs on a thread whose stack is known to be damaged, maybe with a damaged heap too.
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>

#include "base/launcher_log.h"
#include "base/stack_guard.h"
#include "base/win_path.h"

namespace {

constexpr std::uintptr_t kDefaultCanary = 0x2B992DDFA232ull;
constexpr DWORD kStackBufferOverrun = 0xC0000409u;
constexpr NTSTATUS kSharingViolation = static_cast<NTSTATUS>(0xC0000043);

// The log's name as the system's own open call takes it, made before anything runs.
constexpr auto kLogName = [] {
  std::array<wchar_t, sizeof kova::LauncherLog::kFileName - 1> name{};
  for (std::size_t i = 0; i < name.size(); ++i) name[i] = kova::LauncherLog::kFileName[i];
  return name;
}();

// The log's folder, held open. The report takes the handle out (so that a KeepCrashLog meanwhile
// cannot close it under the report); keeping and releasing run under `keeping`.
std::atomic<HANDLE> crash_folder{INVALID_HANDLE_VALUE};
// How long the report waits for the log while another program holds it, in milliseconds.
std::atomic<std::uint32_t> share_wait_ms{
    static_cast<std::uint32_t>(kova::LogShareWait::kLimit.count())};
SRWLOCK keeping = SRWLOCK_INIT;
std::uint64_t kept_token = 0;
std::uint64_t last_token = 0;

// Opens the log for appending by its name in the held folder, through the system call itself:
// no path is converted, so nothing is allocated. A link there is opened as itself, never
// followed. While another program holds the log open for writing (another launcher appending at
// the same moment) it is tried again after short pauses, as the log's own lines are, for up to
// `wait_ms`: the clock and the pause are system calls that allocate nothing. Invalid when it
// cannot be opened.
HANDLE OpenLogIn(HANDLE folder, std::uint32_t wait_ms) noexcept {
  UNICODE_STRING name;
  name.Buffer = const_cast<PWSTR>(kLogName.data());
  name.Length = name.MaximumLength = static_cast<USHORT>(kLogName.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, folder, nullptr);
  const ULONGLONG give_up = GetTickCount64() + wait_ms;
  DWORD pause = 1;
  for (;;) {
    IO_STATUS_BLOCK done{};
    HANDLE file = INVALID_HANDLE_VALUE;
    const NTSTATUS status = NtCreateFile(
        &file, FILE_APPEND_DATA | SYNCHRONIZE, &attributes, &done, nullptr, FILE_ATTRIBUTE_NORMAL,
        FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN_IF,
        FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr,
        0);
    if (status >= 0) return file;
    if (status != kSharingViolation) return INVALID_HANDLE_VALUE;
    const ULONGLONG now = GetTickCount64();
    if (now >= give_up) return INVALID_HANDLE_VALUE;
    Sleep(static_cast<DWORD>(std::min<ULONGLONG>(pause, give_up - now)));
    pause = std::min<DWORD>(pause * 2, kova::LogShareWait::kLongestPause.count());
  }
}

char* Put(char* out, unsigned value, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + digits;
}

void Report() noexcept {
  const HANDLE folder = crash_folder.exchange(INVALID_HANDLE_VALUE, std::memory_order_acq_rel);
  if (folder == INVALID_HANDLE_VALUE) return;
  const HANDLE file = OpenLogIn(folder, share_wait_ms.load(std::memory_order_acquire));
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

// The system's per-process random generator (ProcessPrng, Windows 10 and later), from the system
// folder alone, whether or not the program has narrowed its DLL search by now: nothing here is
// found by the normal search, and no import of this file reaches beyond kernel32 and ntdll (the
// usual random calls live in advapi32, whose exports Windows forwards to DLLs that are looked up
// beside the executable first). False where there is no such generator (older systems, Wine).
__attribute__((no_stack_protector)) bool SystemRandom(void* bytes, std::size_t size) {
  using Prng = BOOL(WINAPI*)(PBYTE, SIZE_T);
  HMODULE primitives = GetModuleHandleW(L"bcryptprimitives.dll");
  if (primitives == nullptr) {
    primitives = LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  if (primitives == nullptr) return false;
  const auto prng =
      reinterpret_cast<Prng>(reinterpret_cast<void*>(GetProcAddress(primitives, "ProcessPrng")));
  return prng != nullptr && prng(static_cast<PBYTE>(bytes), size) != FALSE;
}

// Before any protected function of this file's executable or DLL runs (the C runtime itself is
// unprotected): the system's random generator, mixed with the values Windows' own compilers mix
// for their cookie, which still vary where the generator is missing.
__attribute__((constructor(101), no_stack_protector)) void ChooseCanary() {
  std::uintptr_t random = 0;
  if (!SystemRandom(&random, sizeof random)) random = 0;
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  FILETIME time;
  GetSystemTimeAsFileTime(&time);
  std::uintptr_t value = static_cast<std::uintptr_t>(counter.QuadPart);
  value ^= (static_cast<std::uintptr_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  value ^= static_cast<std::uintptr_t>(GetCurrentProcessId()) << 16;
  value ^= static_cast<std::uintptr_t>(GetCurrentThreadId()) << 40;
  value ^= GetTickCount64();
  value ^= random;
  __stack_chk_guard = value != 0 ? value : kDefaultCanary;
}

}  // namespace

namespace kova {

std::uint64_t KeepCrashLog(const std::filesystem::path& folder,
                           std::chrono::milliseconds share_wait) noexcept {
  HANDLE opened = INVALID_HANDLE_VALUE;
  try {
    opened =
        CreateFileW(win::Win32Path(folder).c_str(), FILE_TRAVERSE | FILE_ADD_FILE | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  } catch (...) {
    return 0;
  }
  if (opened == INVALID_HANDLE_VALUE) return 0;
  AcquireSRWLockExclusive(&keeping);
  share_wait_ms.store(static_cast<std::uint32_t>(std::clamp<std::chrono::milliseconds::rep>(
                          share_wait.count(), 0, 0xFFFFFFFF)),
                      std::memory_order_release);
  const HANDLE before = crash_folder.exchange(opened, std::memory_order_acq_rel);
  const std::uint64_t token = ++last_token;
  kept_token = token;
  ReleaseSRWLockExclusive(&keeping);
  if (before != INVALID_HANDLE_VALUE) CloseHandle(before);
  return token;
}

void ReleaseCrashLog(std::uint64_t token) noexcept {
  if (token == 0) return;
  HANDLE kept = INVALID_HANDLE_VALUE;
  AcquireSRWLockExclusive(&keeping);
  if (token == kept_token) {
    kept = crash_folder.exchange(INVALID_HANDLE_VALUE, std::memory_order_acq_rel);
    kept_token = 0;
  }
  ReleaseSRWLockExclusive(&keeping);
  if (kept != INVALID_HANDLE_VALUE) CloseHandle(kept);
}

}  // namespace kova
