/*
 * Creates a single-instance, message-mode named pipe that refuses remote clients and whose access
 * list grants only the system, Administrators and the current user, then serves one client through
 * overlapped connect, read and write calls. Each call goes through RunOverlapped, which waits on a
 * completion event and a stop event under an optional limit, cancels the I/O when that wait ends
 * early, and then waits for the I/O to finish before returning. Create is the only way to build
 * the object. Every operation refuses a handle that Dispose has cleared, and connected_ decides
 * whether Dispose disconnects.
 */
#include "game/game_pipe_win.h"

// windows.h must come before the other Windows headers.
// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on

#include <algorithm>
#include <functional>

#include "base/errors.h"
#include "base/text.h"

namespace kova::game {
namespace {

// FILE_FLAG_FIRST_PIPE_INSTANCE makes Create fail when the name already exists, and
// FILE_FLAG_OVERLAPPED is what lets RunOverlapped wait on events with a limit.
constexpr DWORD kOpenMode =
    PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED;
constexpr DWORD kRejectRemoteClients = 0x00000008;  // PIPE_REJECT_REMOTE_CLIENTS
// In message mode each WriteFile is one frame, and a ReadFile returns it whole or in parts with
// ERROR_MORE_DATA.
constexpr DWORD kPipeMode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | kRejectRemoteClients;
static_assert(kOpenMode == 0x40080003 && kPipeMode == 14);
constexpr DWORD kBufferSize = 4096;

// Closes the handle it holds on destruction, skipping both null and INVALID_HANDLE_VALUE because
// Win32 calls use either one to mean failure.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// The pipe's own system calls fail as Windows errors that carry the call's code.
[[noreturn]] void ThrowCall(DWORD error, std::string message) {
  throw Win32Exception(std::move(message), static_cast<long>(error));
}

HANDLE NewEvent() {
  // A manual-reset, unsignalled event stays set once signalled, so the wait below still sees a
  // completion or cancellation that came before it started.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) ThrowLastError("CreateEventW");
  return event;
}

enum class Outcome { kDone, kTimedOut, kCancelled };

struct IoResult {
  Outcome outcome;
  DWORD error;  // ERROR_SUCCESS, ERROR_MORE_DATA or the failure
  DWORD bytes;
};

// Runs one overlapped call to completion, the time limit or the cancellation. A cancelled call
// is waited for, so its buffer and OVERLAPPED are never written after this returns.
IoResult RunOverlapped(HANDLE pipe, const std::function<BOOL(OVERLAPPED*)>& start,
                       std::optional<std::chrono::milliseconds> within,
                       const CancelToken& cancel) {
  // A token that is already cancelled starts no I/O and creates no events.
  if (cancel.IsCancelled()) return {Outcome::kCancelled, ERROR_OPERATION_ABORTED, 0};
  Handle done(NewEvent());
  Handle stop(NewEvent());
  OVERLAPPED overlapped{};
  overlapped.hEvent = done.get();
  DWORD bytes = 0;
  // ERROR_IO_PENDING means the call is queued, and ERROR_MORE_DATA means a read returned part of a
  // message. Any other failure leaves nothing pending, so it returns at once.
  if (!start(&overlapped)) {
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING && error != ERROR_MORE_DATA) return {Outcome::kDone, error, 0};
  }
  // Declared after stop, so it is destroyed before that event is closed.
  CancelRegistration on_stop = cancel.OnCancel([event = stop.get()] { SetEvent(event); });
  const HANDLE events[2] = {done.get(), stop.get()};
  // A limit of 50 ms waits 50 ms, a negative one is clamped to 0 and only polls, and a huge one
  // stops at INFINITE - 1, so a finite limit never becomes an endless wait.
  const DWORD limit =
      within ? static_cast<DWORD>(std::clamp<long long>(within->count(), 0, INFINITE - 1))
             : INFINITE;
  const DWORD wait = WaitForMultipleObjects(2, events, FALSE, limit);
  Outcome outcome = Outcome::kDone;
  // Index 0 is the completion. Index 1 is the cancellation, and any other result counts as running
  // out of time.
  if (wait != WAIT_OBJECT_0) {
    outcome = wait == WAIT_OBJECT_0 + 1 ? Outcome::kCancelled : Outcome::kTimedOut;
    CancelIoEx(pipe, &overlapped);
  }
  // Waiting here (bWait TRUE) blocks until the I/O has really ended, so nothing writes into this
  // stack frame later. A cancelled call then reports ERROR_OPERATION_ABORTED.
  const BOOL finished = GetOverlappedResult(pipe, &overlapped, &bytes, TRUE);
  const DWORD error = finished ? ERROR_SUCCESS : GetLastError();
  // A read that completed as its time ran out keeps its message rather than dropping it.
  if (outcome == Outcome::kTimedOut && (error == ERROR_SUCCESS || error == ERROR_MORE_DATA)) {
    outcome = Outcome::kDone;
  }
  return {outcome, error, bytes};
}

// Uppercases ASCII letters only and ignores the locale, so "s-1-5" becomes "S-1-5".
std::string UpperInvariant(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

}  // namespace

std::string CurrentUserSid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), MAXIMUM_ALLOWED, &raw)) return {};
  Handle token(raw);
  DWORD size = 0;
  // This sizing call only reports the buffer size that is needed. A size of 0 means there is
  // nothing to read.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<std::uint8_t> buffer(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  wchar_t* sid_text = nullptr;
  // Every failure gives an empty string, which Create rejects.
  if (user->User.Sid == nullptr || !ConvertSidToStringSidW(user->User.Sid, &sid_text)) return {};
  std::string sid = text::WideToUtf8(sid_text);
  // ConvertSidToStringSidW allocates the text with LocalAlloc, so it is freed only after it has
  // been copied.
  LocalFree(sid_text);
  return sid;
}

std::string WindowsGamePipe::SddlFor(std::string_view sid) {
  // "P" protects the access list from inherited entries. Each of the three entries grants generic
  // all to a single trustee.
  return "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;" + std::string(sid) + ")";
}

std::unique_ptr<IGamePipe> CreateGamePipe(const std::string& name) {
  return WindowsGamePipe::Create(name);
}

std::unique_ptr<WindowsGamePipe> WindowsGamePipe::Create(const std::string& name) {
  const std::string sid = CurrentUserSid();
  if (sid.empty()) throw InvalidOperationException("the current user has no SID");
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const std::wstring sddl = text::Utf8ToWide(SddlFor(UpperInvariant(sid)));
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    ThrowCall(GetLastError(), "ConvertStringSecurityDescriptorToSecurityDescriptorW");
  }
  // bInheritHandle FALSE keeps the pipe handle out of any child process.
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
  const std::wstring path = L"\\\\.\\pipe\\" + text::Utf8ToWide(name);
  HANDLE pipe = CreateNamedPipeW(path.c_str(), kOpenMode, kPipeMode, 1, kBufferSize, kBufferSize, 0,
                                 &attributes);
  // The error is read before LocalFree, which could overwrite it.
  const DWORD error = GetLastError();
  // Freed on both paths, since the descriptor is no longer needed once CreateNamedPipeW has
  // returned.
  LocalFree(descriptor);
  if (pipe == INVALID_HANDLE_VALUE) ThrowCall(error, "CreateNamedPipeW " + name);
  return std::unique_ptr<WindowsGamePipe>(new WindowsGamePipe(pipe));
}

WindowsGamePipe::~WindowsGamePipe() { Dispose(); }

void WindowsGamePipe::WaitForConnectionAsync(CancelToken cancel) {
  if (handle_ == nullptr) throw ObjectDisposedException("the game pipe is closed");
  // A second wait after a connection returns at once and starts no I/O.
  if (connected_) return;
  const IoResult result = RunOverlapped(
      handle_, [this](OVERLAPPED* o) { return ConnectNamedPipe(handle_, o); }, std::nullopt,
      cancel);
  // No limit is passed, so this call cannot time out.
  if (result.outcome == Outcome::kCancelled) throw OperationCancelled();
  // A client that connected before the wait, or came and already went (its reads then report
  // a closed pipe), counts as connected.
  if (result.error != ERROR_SUCCESS && result.error != ERROR_PIPE_CONNECTED &&
      result.error != ERROR_NO_DATA) {
    ThrowWin32(result.error, "ConnectNamedPipe");
  }
  connected_ = true;
}

std::uint32_t WindowsGamePipe::ClientProcessId() {
  if (handle_ == nullptr) throw ObjectDisposedException("the game pipe is closed");
  ULONG process_id = 0;
  if (!GetNamedPipeClientProcessId(handle_, &process_id)) {
    ThrowCall(GetLastError(), "GetNamedPipeClientProcessId");
  }
  return process_id;
}

std::optional<std::vector<std::uint8_t>> WindowsGamePipe::ReadFrameAsync(
    std::chrono::milliseconds within, CancelToken cancel) {
  if (handle_ == nullptr) throw ObjectDisposedException("the game pipe is closed");
  // A negative limit fails before any I/O, while a zero limit passes and only polls.
  if (within < std::chrono::milliseconds::zero()) ThrowReadTimeout(within);
  std::vector<std::uint8_t> buffer(kPipeReadSize);
  const IoResult result = RunOverlapped(
      handle_,
      [&](OVERLAPPED* o) {
        return ReadFile(handle_, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, o);
      },
      within, cancel);
  switch (result.outcome) {
    case Outcome::kCancelled:
      throw OperationCancelled();
    case Outcome::kTimedOut:
      ThrowReadTimeout(within);
    case Outcome::kDone:
      break;
  }
  switch (result.error) {
    case ERROR_SUCCESS:
    case ERROR_MORE_DATA:  // the rest of the message stays for the next read
      // A read that returns no bytes gives no frame, the same as a closed pipe.
      if (result.bytes == 0) return std::nullopt;
      buffer.resize(result.bytes);
      return buffer;
    // A client that closed or went away ends the stream without an exception.
    case ERROR_BROKEN_PIPE:
    case ERROR_PIPE_NOT_CONNECTED:
      return std::nullopt;
    default:
      ThrowWin32(result.error, "ReadFile");
  }
}

void WindowsGamePipe::WriteFrameAsync(std::span<const std::uint8_t> bytes, CancelToken cancel) {
  if (handle_ == nullptr) throw ObjectDisposedException("the game pipe is closed");
  const IoResult result = RunOverlapped(
      handle_,
      [&](OVERLAPPED* o) {
        return WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, o);
      },
      std::nullopt, cancel);
  if (result.outcome == Outcome::kCancelled) throw OperationCancelled();
  if (result.error != ERROR_SUCCESS) ThrowWin32(result.error, "WriteFile");
}

void WindowsGamePipe::Dispose() noexcept {
  if (handle_ == nullptr) return;
  // Disconnects only after a connection. Clearing handle_ makes later calls and the destructor
  // return early.
  if (connected_) DisconnectNamedPipe(handle_);
  CloseHandle(handle_);
  handle_ = nullptr;
  connected_ = false;
}

}  // namespace kova::game
