/*
 * Windows answers for the process facts, each read through one Win32 or shell call. Calls that
 * fill a caller-sized buffer grow it and retry until the answer fits. Failures throw, except in
 * UserName, UiCultureName and LocalAppDataFolder, which fall back to an empty or default value.
 */
#include <shlobj.h>
#include <windows.h>

#include <string>
#include <vector>

#include "base/errors.h"
#include "base/long_path.h"
#include "base/process_info.h"
#include "base/text.h"
#include "base/win_path.h"

namespace kova::process {

namespace {

using std::filesystem::path;

// FOLDERID_LocalAppData, spelled out so that no import library has to provide it.
constexpr GUID kLocalAppData = {
    0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};
constexpr DWORD kDontVerify = 0x00004000;  // KF_FLAG_DONT_VERIFY

// Reads GetLastError when it throws, so no other Windows call may come in between; IsElevated
// saves and restores the code around CloseHandle for this.
[[noreturn]] void ThrowCall(std::string_view call) {
  throw Win32Exception(std::string(call) + " failed with Windows error " +
                       std::to_string(GetLastError()));
}

// FILETIME counts 100-ns ticks in two 32-bit halves; the epoch offset is subtracted in ticks, then
// scaled to nanoseconds.
std::chrono::system_clock::time_point TimeOf(const FILETIME& time) {
  constexpr std::uint64_t kUnixEpochAsFileTime = 116'444'736'000'000'000ULL;
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  const auto since_epoch =
      std::chrono::nanoseconds(static_cast<std::int64_t>(ticks - kUnixEpochAsFileTime) * 100);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

}  // namespace

path ExecutablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) ThrowLastError("read the executable's path");
    // A full buffer means the path was cut short.
    // The loader may give the 8.3 form of the folder it was started from (C:\PROGRA~2\...).
    if (length < buffer.size()) {
      return path(text::Utf8ToWide(LongPathForm(text::WideToUtf8(buffer.substr(0, length)))));
    }
    // A return equal to the buffer size means the path was cut; the buffer doubles, 260 then 520,
    // until it fits.
    buffer.resize(buffer.size() * 2);
  }
}

bool IsElevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) ThrowCall("OpenProcessToken");
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const BOOL read = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
  const DWORD error = GetLastError();
  CloseHandle(token);
  if (!read) {
    SetLastError(error);
    ThrowCall("GetTokenInformation");
  }
  return elevation.TokenIsElevated != 0;
}

std::uint32_t CurrentId() { return GetCurrentProcessId(); }

std::string UserName() {
  std::wstring buffer(257, L'\0');  // UNLEN + 1
  for (;;) {
    DWORD size = static_cast<DWORD>(buffer.size());
    // On success size counts the terminating NUL, hence size - 1; on ERROR_INSUFFICIENT_BUFFER it
    // holds the size needed.
    if (GetUserNameW(buffer.data(), &size)) return text::WideToUtf8(buffer.substr(0, size - 1));
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};
    buffer.resize(std::max<std::size_t>(size, buffer.size() * 2));
  }
}

std::chrono::system_clock::time_point StartTime() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
    throw InvalidOperationException("the process start time cannot be read: Windows error " +
                                    std::to_string(GetLastError()));
  }
  return TimeOf(created);
}

std::string UiCultureName() {
  ULONG count = 0;
  ULONG size = 0;
  // The first call, with no buffer, only asks for the size; a size of 1 would hold just the
  // terminator, so no language is named.
  if (GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) && size > 1) {
    std::wstring names(size, L'\0');
    if (GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, names.data(), &size) &&
        names[0] != L'\0') {
      return text::WideToUtf8(names.c_str());  // the first of a double-NUL-terminated list
    }
  }
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  // The count includes the terminating NUL, so more than 1 means a name was given.
  if (GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) > 1) return text::WideToUtf8(name);
  return "en-US";
}

path LocalAppDataFolder() {
  PWSTR folder = nullptr;
  const HRESULT result = SHGetKnownFolderPath(kLocalAppData, kDontVerify, nullptr, &folder);
  path found = SUCCEEDED(result) && folder != nullptr ? path(folder) : path();
  // Freed whether or not the call succeeded; freeing a null pointer does nothing.
  CoTaskMemFree(folder);
  return found;
}

path TempFolder() {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  for (;;) {
    // The length comes without its NUL when it fits, or as the size needed with the NUL when not,
    // so below the buffer size means success.
    const DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) ThrowLastError("read the temporary folder");
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(length + 1);
  }
  // "C:\Users\x\AppData\Local\Temp\" -> without the trailing separator, except for a root.
  path folder(buffer);
  if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
  return folder;
}

void ReturnLargeBlocksWhenFreed() {}  // the heap maps large blocks on their own

}  // namespace kova::process
