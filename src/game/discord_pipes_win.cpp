/*
 * Connects to the chat client's named pipes and wraps an open pipe in a stream with overlapped,
 * cancellable reads and writes. ConnectAsync tries pipes 0 to 9 in turn, each until its own
 * deadline. A busy pipe is waited on with WaitNamedPipeW, a missing one is retried every 50 ms
 * through a cancellable Sleep on timers_, and any other error moves on to the next pipe. Each
 * PipeStream call starts from Fresh, issues the I/O and blocks in Finish, where the cancel token
 * can abort it with CancelIoEx.
 */
#include "game/discord_pipes_win.h"

#include <string>

#include "base/errors.h"
#include "base/sleep.h"

namespace kova::game {

namespace {

// Between tries while a pipe does not exist yet.
constexpr auto kRetryStep = std::chrono::milliseconds(50);

class PipeStream final : public IDiscordStream {
 public:
  explicit PipeStream(HANDLE pipe)
      : pipe_(pipe), event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    // The stream owns the pipe, but a throwing constructor runs no destructor, so the pipe is
    // closed here.
    if (event_ == nullptr) {
      const DWORD error = GetLastError();
      CloseHandle(pipe_);
      ThrowWin32(error, "create an event for the Discord pipe");
    }
  }
  ~PipeStream() override { Close(); }

  std::size_t Read(std::span<std::uint8_t> buffer, const CancelToken& cancel) override {
    cancel.ThrowIfCancelled();
    OVERLAPPED overlapped = Fresh();
    const BOOL done =
        ReadFile(pipe_, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &overlapped);
    DWORD error = done ? ERROR_SUCCESS : GetLastError();
    const DWORD got = Finish(overlapped, error, cancel);
    // A closed or disconnected pipe reads as end of stream, 0 bytes.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) return 0;
    // ERROR_MORE_DATA means the message is longer than the buffer; the part read is returned.
    if (error != ERROR_SUCCESS && error != ERROR_MORE_DATA) {
      ThrowWin32(error, "read from the Discord pipe");
    }
    return got;
  }

  void Write(std::span<const std::uint8_t> bytes, const CancelToken& cancel) override {
    // A pipe write is complete once the system holds the bytes; flushing would wait for the
    // reader.
    while (!bytes.empty()) {
      cancel.ThrowIfCancelled();
      OVERLAPPED overlapped = Fresh();
      const BOOL done =
          WriteFile(pipe_, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &overlapped);
      DWORD error = done ? ERROR_SUCCESS : GetLastError();
      const DWORD put = Finish(overlapped, error, cancel);
      if (error != ERROR_SUCCESS) ThrowWin32(error, "write to the Discord pipe");
      // Repeats with the unsent remainder until every byte is taken.
      bytes = bytes.subspan(put);
    }
  }

  void Close() noexcept override {
    if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
    if (event_ != nullptr) CloseHandle(event_);
    // Resetting the handles makes a second Close, as from the destructor, do nothing.
    pipe_ = INVALID_HANDLE_VALUE;
    event_ = nullptr;
  }

 private:
  // The one manual-reset event is reused, so it is reset before each call; a signal left from the
  // last call would end the wait early.
  OVERLAPPED Fresh() {
    OVERLAPPED overlapped = {};
    ResetEvent(event_);
    overlapped.hEvent = event_;
    return overlapped;
  }

  // Waits for a pending call (cancelling it on `cancel`); `error` becomes the call's outcome.
  DWORD Finish(OVERLAPPED& overlapped, DWORD& error, const CancelToken& cancel) {
    // A call that failed at once is not waited on; its error stands and no bytes count.
    if (error != ERROR_SUCCESS && error != ERROR_IO_PENDING) return 0;
    DWORD count = 0;
    {
      // The registration ends with this block, so CancelIoEx cannot run once the wait is over.
      CancelRegistration abort = cancel.OnCancel([&] { CancelIoEx(pipe_, &overlapped); });
      error =
          GetOverlappedResult(pipe_, &overlapped, &count, TRUE) ? ERROR_SUCCESS : GetLastError();
    }
    // An abort without a cancelled token stays an error for the caller to throw.
    if (error == ERROR_OPERATION_ABORTED && cancel.IsCancelled()) throw OperationCancelled();
    return count;
  }

  HANDLE pipe_;
  HANDLE event_;
};

}  // namespace

DiscordPipes::DiscordPipes(Duration wait_each) : wait_each_(wait_each) {}

std::unique_ptr<IDiscordStream> DiscordPipes::StreamOf(HANDLE pipe) {
  return std::make_unique<PipeStream>(pipe);
}

std::unique_ptr<IDiscordStream> DiscordPipes::ConnectAsync(const CancelToken& cancel) {
  const Clock& clock = timers_.GetClock();
  for (int n = 0; n <= 9; ++n) {
    const std::wstring name = L"\\\\.\\pipe\\discord-ipc-" + std::to_wstring(n);
    // The remaining time is measured after each try, so even a zero wait_each tries every pipe
    // once.
    const SteadyTime deadline = clock.SteadyNow() + wait_each_;
    for (;;) {
      cancel.ThrowIfCancelled();
      // Anonymous: the pipe's server, whoever runs it, may not act as this user.
      HANDLE pipe =
          CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr);
      if (pipe != INVALID_HANDLE_VALUE) return StreamOf(pipe);
      const DWORD error = GetLastError();
      const Duration left = deadline - clock.SteadyNow();
      if (left <= Duration::zero()) break;
      if (error == ERROR_PIPE_BUSY) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
        // At least 1 ms, since 0 asks for the pipe's default wait; the result is ignored and the
        // loop tries again.
        WaitNamedPipeW(name.c_str(), static_cast<DWORD>(ms > 0 ? ms : 1));
      } else if (error == ERROR_FILE_NOT_FOUND) {
        Sleep(std::min<Duration>(kRetryStep, left), cancel, timers_);
      } else {
        break;  // refused or failed: the next pipe
      }
    }
  }
  // None when none of the ten pipes opened.
  return nullptr;
}

std::unique_ptr<IDiscordPresence> DiscordPresence::ForThisPlatform(LauncherLog& log) {
  return std::make_unique<DiscordPresence>(std::make_shared<DiscordPipes>(),
                                           std::string(kApplicationId), log);
}

}  // namespace kova::game
