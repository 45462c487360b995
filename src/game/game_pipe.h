// The launcher's end of the per-launch game pipe: one client, one frame per message.
//
// Waits take a CancelToken for cancellation (OperationCancelled when it is requested). The
// calls block the calling worker thread; the names are those the session code uses.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include "base/cancel.h"
#include <string>
#include <vector>

namespace kova::game {

// One read hands out at most this many bytes; the rest of a longer message waits for the next.
inline constexpr std::size_t kPipeReadSize = 64;

class IGamePipe {
 public:
  virtual ~IGamePipe() = default;

  // Returns once a client has connected.
  virtual void WaitForConnectionAsync(CancelToken cancel) = 0;
  // The connected client's process id as the system reports it.
  virtual std::uint32_t ClientProcessId() = 0;
  // Up to kPipeReadSize bytes of the next message, or none when the client closed the pipe.
  // TimeoutException "no message within <s> s" when nothing arrives within `within`.
  virtual std::optional<std::vector<std::uint8_t>> ReadFrameAsync(std::chrono::milliseconds within,
                                                                  CancelToken cancel) = 0;
  // Writes `bytes` as one message.
  virtual void WriteFrameAsync(std::span<const std::uint8_t> bytes, CancelToken cancel) = 0;
  // Closes the pipe; later calls have no effect. Not to be called while a read or write of
  // another thread is still in progress: cancel it first.
  virtual void Dispose() noexcept = 0;
};

// The platform's pipe, listening under `name` (LaunchToken::PipeName).
std::unique_ptr<IGamePipe> CreateGamePipe(const std::string& name);

std::string ReadTimeoutText(std::chrono::milliseconds within);
[[noreturn]] void ThrowReadTimeout(std::chrono::milliseconds within);

// A received message, handed out in reads of at most kPipeReadSize bytes.
class MessageRest {
 public:
  bool Empty() const { return next_ >= message_.size(); }
  // Keeps `message` and returns its first piece.
  std::vector<std::uint8_t> Start(std::vector<std::uint8_t> message);
  std::vector<std::uint8_t> Next();

 private:
  std::vector<std::uint8_t> message_;
  std::size_t next_ = 0;
};

}  // namespace kova::game
