// An in-memory game pipe for session tests: the launcher's end is an IGamePipe, the guard's end
// a handle the test drives. It reads and refuses as the system pipes do.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "game/game_pipe.h"

namespace kova::game {

struct MemoryPipeState;

// The guard's end. Copies share one end.
class MemoryGuardEnd {
 public:
  explicit MemoryGuardEnd(std::shared_ptr<MemoryPipeState> state) : state_(std::move(state)) {}

  void Connect(std::uint32_t process_id);
  // One message to the launcher. IOException when the launcher closed the pipe.
  void Send(std::span<const std::uint8_t> message);
  // The launcher's next whole message; none once the launcher closed the pipe and nothing is
  // left. TimeoutException when nothing arrives within `within`.
  std::optional<std::vector<std::uint8_t>> Receive(std::chrono::milliseconds within);
  void Close();

 private:
  std::shared_ptr<MemoryPipeState> state_;
};

class MemoryGamePipe final : public IGamePipe {
 public:
  MemoryGamePipe();
  ~MemoryGamePipe() override;

  MemoryGuardEnd Guard() const { return MemoryGuardEnd(state_); }
  bool IsDisposed() const;

  void WaitForConnectionAsync(CancelToken cancel) override;
  std::uint32_t ClientProcessId() override;
  std::optional<std::vector<std::uint8_t>> ReadFrameAsync(std::chrono::milliseconds within,
                                                          CancelToken cancel) override;
  void WriteFrameAsync(std::span<const std::uint8_t> bytes, CancelToken cancel) override;
  void Dispose() noexcept override;

 private:
  std::shared_ptr<MemoryPipeState> state_;
  MessageRest rest_;
};

}  // namespace kova::game
