// The start as the player on Windows: the user's fresh environment block with RunAsInvoker,
// CreateProcessW suspended without inherited handles, then ResumeThread.
#include <windows.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "game/game_process.h"

namespace kova::game {
namespace {

// The error CreateProcessW fails with when the program requires elevation; the failure message
// then notes that RunAsInvoker was not applied.
constexpr DWORD kElevationRequired = 740;

// Owns a game's process handle and turns its signalled state into the Exited signal through a
// one-shot pool wait; mu_ guards disposed_, wait_ and the callback, so the callback never reads a
// handle that Dispose has closed.
class WindowsGameProcess final : public IGameProcess {
 public:
  // Takes the handle over once its exit wait is registered; null with the Windows error, the
  // handle left to the caller, when the wait cannot be.
  static std::shared_ptr<WindowsGameProcess> Watch(HANDLE process,
                                                   const internal::RegisterExitWait& register_wait,
                                                   DWORD& error) {
    // The object exists before registration, so the callback context already points to a live
    // object if the wait fires at once.
    auto watched = std::shared_ptr<WindowsGameProcess>(new WindowsGameProcess(process));
    if (!register_wait(&watched->wait_, process, &WindowsGameProcess::OnSignalled, watched.get())) {
      error = GetLastError();
      watched->wait_ = nullptr;
      // Clearing process_ and setting disposed_ makes the destructor's Dispose return early, so
      // the handle the caller still owns is not closed here.
      watched->process_ = nullptr;  // not taken over
      watched->disposed_ = true;
      return nullptr;
    }
    return watched;
  }
  ~WindowsGameProcess() override { Dispose(); }

  std::uint32_t ProcessId() const override { return process_id_; }
  std::shared_ptr<const Signal<ProcessExit>> Exited() const override { return exited_; }

  // Holding mu_ keeps Dispose from closing the handle while TerminateProcess uses it; a disposed
  // process reports kInvalidHandleError without making the call.
  bool TryTerminate(std::uint32_t exit_code, int& error) override {
    std::lock_guard lock(mu_);
    if (disposed_) {
      error = kInvalidHandleError;
      return false;
    }
    if (TerminateProcess(process_, exit_code)) {
      error = 0;
      return true;
    }
    error = static_cast<int>(GetLastError());
    return false;
  }

  void Dispose() override {
    HANDLE wait;
    {
      std::lock_guard lock(mu_);
      if (disposed_) return;
      disposed_ = true;
      // An empty exit value cancels every waiter on Exited; a code set earlier by the callback
      // stays, as the Dispose-after-the-end test shows.
      exited_->Set(std::nullopt);
      wait = std::exchange(wait_, nullptr);
    }
    // Waits for a callback in flight (it sees the flag and returns) before the handle closes;
    // outside the lock, which that callback takes.
    if (wait != nullptr) UnregisterWaitEx(wait, INVALID_HANDLE_VALUE);
    // Runs only after the unregister has waited out any callback in flight, so OnSignalled cannot
    // use the closed handle.
    CloseHandle(process_);
  }

 private:
  // The pid is read once here, so ProcessId keeps working after Dispose has closed the handle.
  explicit WindowsGameProcess(HANDLE process)
      : process_(process),
        process_id_(GetProcessId(process)),
        exited_(std::make_shared<Signal<ProcessExit>>()) {}

  // Runs once on a pool thread when the process ends; under mu_ it reads the exit code, unless
  // Dispose came first.
  static void CALLBACK OnSignalled(void* context, BOOLEAN) {
    auto* self = static_cast<WindowsGameProcess*>(context);
    std::lock_guard lock(self->mu_);
    if (self->disposed_) return;
    DWORD code = 0;
    // A failed read still completes Exited, with kUnknownExitCode, so no waiter is left without a
    // value.
    if (!GetExitCodeProcess(self->process_, &code)) code = kUnknownExitCode;
    self->exited_->Set(code);
  }

  HANDLE process_;
  const std::uint32_t process_id_;
  const std::shared_ptr<Signal<ProcessExit>> exited_;
  std::mutex mu_;
  bool disposed_ = false;
  HANDLE wait_ = nullptr;
};

// A one-line description of the process's token: its integrity level and elevation.
std::string DescribeToken(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) {
    return "the game's token could not be read (error " + std::to_string(GetLastError()) + ")";
  }
  std::string integrity = "integrity unknown";
  // The label's SID is stored in the same buffer after the label; if 256 bytes are not enough, the
  // call fails and the text stays "integrity unknown".
  alignas(TOKEN_MANDATORY_LABEL) unsigned char buffer[256];
  DWORD size = 0;
  if (GetTokenInformation(token, TokenIntegrityLevel, buffer, sizeof buffer, &size)) {
    PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer)->Label.Sid;
    // The integrity level is the SID's last sub-authority, printed as at least four hex digits;
    // e.g. a value of 0x1234 gives "integrity 0x1234".
    const UCHAR count = *GetSidSubAuthorityCount(sid);
    if (count > 0) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%04lx",
                    static_cast<unsigned long>(*GetSidSubAuthority(sid, count - 1)));
      integrity = std::string("integrity 0x") + hex;
    }
  }
  std::string elevation = "elevation unknown";
  TOKEN_ELEVATION elevated{};
  if (GetTokenInformation(token, TokenElevation, &elevated, sizeof elevated, &size)) {
    elevation = elevated.TokenIsElevated != 0 ? "ELEVATED" : "not elevated";
  }
  CloseHandle(token);
  return integrity + ", " + elevation;
}

}  // namespace

bool internal::RegisterExitWaitOfSystem(void** wait, void* process, WaitCallback callback,
                                        void* context) {
  // INFINITE with WT_EXECUTEONLYONCE: the callback fires once, when the process handle is
  // signalled at exit.
  return RegisterWaitForSingleObject(wait, process, callback, context, INFINITE,
                                     WT_EXECUTEONLYONCE) != 0;
}

// Wraps a handle the caller already holds; if the wait cannot be registered, the handle is closed
// here and the Windows error is thrown, so the caller keeps it in neither case.
std::shared_ptr<IGameProcess> internal::WrapProcessHandle(void* process_handle) {
  const HANDLE process = static_cast<HANDLE>(process_handle);
  DWORD error = 0;
  auto watched = WindowsGameProcess::Watch(process, RegisterExitWaitOfSystem, error);
  if (!watched) {
    CloseHandle(process);
    ThrowWin32(error, "RegisterWaitForSingleObject");
  }
  return watched;
}

StartResult internal::StartProcess(const GameStartRequest& request, const std::string& command_line,
                                   const std::string& environment_block) {
  return StartProcess(request, command_line, environment_block, RegisterExitWaitOfSystem);
}

StartResult internal::StartProcess(const GameStartRequest& request, const std::string& command_line,
                                   const std::string& environment_block,
                                   const RegisterExitWait& register_wait) {
  // CreateProcessW may write into the command line, so it lives in its own buffer.
  std::wstring line = text::Utf8ToWide(command_line);
  const std::wstring application = text::Utf8ToWide(request.exe);
  const std::wstring folder = text::Utf8ToWide(request.working_directory);
  // Converted to UTF-16 because CREATE_UNICODE_ENVIRONMENT is passed below.
  std::wstring environment = text::Utf8ToWide(environment_block);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION created{};
  // bInheritHandles is FALSE, so the launcher's handles stay out of the game; CREATE_SUSPENDED
  // lets the exit wait be registered before any of the game's code runs.
  const BOOL ok = CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE,
                                 CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, environment.data(),
                                 folder.c_str(), &startup, &created);
  // Read right after the call, before the clearing below can change the last error.
  const DWORD create_error = GetLastError();
  // clear and shrink_to_fit free the block's memory, not just its length, right after the start.
  environment.clear();
  environment.shrink_to_fit();
  if (!ok) {
    std::string message = "CreateProcessW failed with error " + std::to_string(create_error);
    if (create_error == kElevationRequired) {
      message += " (elevation required: Windows did not apply RunAsInvoker)";
    }
    return StartResult::Failed(static_cast<int>(create_error), std::move(message));
  }

  // The exit wait is registered while the game is still suspended: a game that could not be
  // watched never runs.
  DWORD error = 0;
  std::shared_ptr<WindowsGameProcess> process =
      WindowsGameProcess::Watch(created.hProcess, register_wait, error);
  if (!process) {
    // Watch left the handle with this code, so the still-suspended game is terminated and both
    // handles are closed here.
    TerminateProcess(created.hProcess, kResumeFailedExitCode);
    CloseHandle(created.hProcess);
    CloseHandle(created.hThread);
    return StartResult::Failed(static_cast<int>(error),
                               "RegisterWaitForSingleObject failed with error " +
                                   std::to_string(error) + "; the suspended game was ended");
  }
  // ResumeThread returns (DWORD)-1 on failure; the game is then ended through the watched process,
  // which owns the handle and closes it on disposal.
  if (ResumeThread(created.hThread) == static_cast<DWORD>(-1)) {
    error = GetLastError();
    int ignored = 0;
    process->TryTerminate(kResumeFailedExitCode, ignored);
    CloseHandle(created.hThread);
    return StartResult::Failed(static_cast<int>(error), "ResumeThread failed with error " +
                                                            std::to_string(error) +
                                                            "; the suspended game was ended");
  }
  CloseHandle(created.hThread);
  // The token is described after the resume, from the handle the process object now owns; a failed
  // read changes only the text.
  std::string token = DescribeToken(created.hProcess);
  return StartResult::Started(std::move(process), std::move(token));
}

}  // namespace kova::game
