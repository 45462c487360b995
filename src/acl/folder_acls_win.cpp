// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on

#include <vector>

#include "acl/folder_acls.h"
#include "acl/security_calls_win.h"
#include "acl/windows_folder_acl.h"
#include "base/errors.h"
#include "base/path_text.h"
#include "base/process_info.h"
#include "base/text.h"

namespace kova::acl {

namespace {

// Builds the Windows protection for the running process: the user's SID, Win32SecurityCalls over
// the launcher's files found from the executable path and `channel`, and the executable path in
// UTF-8.
std::unique_ptr<WindowsFolderAcl> ForCurrentUser(std::optional<std::string> channel) {
  const std::filesystem::path exe = process::ExecutablePath();
  auto calls =
      std::make_shared<Win32SecurityCalls>(updater::LauncherFiles::Of(exe, std::move(channel)));
  return std::make_unique<WindowsFolderAcl>(WindowsFolderAcl::CurrentUserSid(), std::move(calls),
                                            Utf8Of(exe));
}

}  // namespace

std::unique_ptr<IFolderAcl> FolderAcls::ForThisPlatform(std::optional<std::string> channel) {
  return ForCurrentUser(std::move(channel));
}

std::string FolderAcls::OwnFolderProblem(const std::filesystem::path& folder,
                                         std::optional<std::string> channel) {
  // Each call builds a fresh protection, so the current SID is read again every time.
  return ForCurrentUser(std::move(channel))->OwnFolderProblem(Utf8Of(folder));
}

std::string WindowsFolderAcl::CurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), MAXIMUM_ALLOWED, &token)) {
    ThrowWin32(GetLastError(), "OpenProcessToken");
  }
  std::string sid;
  DWORD size = 0;
  // This first call only asks for the needed size; its failure is expected and is not checked.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  wchar_t* text = nullptr;
  // Any failure from here on leaves `sid` empty, which becomes InvalidOperationException once the
  // token is closed.
  if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    if (user->User.Sid != nullptr && ConvertSidToStringSidW(user->User.Sid, &text)) {
      sid = text::WideToUtf8(text);
      LocalFree(text);
    }
  }
  CloseHandle(token);
  if (sid.empty()) throw InvalidOperationException("the current user has no SID");
  // Upper-cased because the rules compare against upper-case SID texts, and the account-prefix
  // test is case-sensitive.
  for (char& c : sid) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return sid;
}

}  // namespace kova::acl
