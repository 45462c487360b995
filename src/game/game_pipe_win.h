// The game pipe on Windows: a named pipe for exactly one local client that only the launcher's
// user, Administrators and the system can open, one frame per message.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "game/game_pipe.h"

namespace kova::game {

class WindowsGamePipe final : public IGamePipe {
 public:
  // Listens on "\\.\pipe\<name>"; fails when a pipe of that name already exists.
  static std::unique_ptr<WindowsGamePipe> Create(const std::string& name);
  // The pipe's access descriptor for a user SID.
  static std::string SddlFor(std::string_view sid);

  ~WindowsGamePipe() override;
  WindowsGamePipe(const WindowsGamePipe&) = delete;
  WindowsGamePipe& operator=(const WindowsGamePipe&) = delete;

  // The pipe's HANDLE.
  void* Handle() const { return handle_; }

  void WaitForConnectionAsync(CancelToken cancel) override;
  std::uint32_t ClientProcessId() override;
  std::optional<std::vector<std::uint8_t>> ReadFrameAsync(std::chrono::milliseconds within,
                                                          CancelToken cancel) override;
  void WriteFrameAsync(std::span<const std::uint8_t> bytes, CancelToken cancel) override;
  void Dispose() noexcept override;

 private:
  explicit WindowsGamePipe(void* handle) : handle_(handle) {}

  void* handle_;
  bool connected_ = false;
};

// The current user's SID in text form ("S-1-5-..."); empty when the token has none.
std::string CurrentUserSid();

}  // namespace kova::game
