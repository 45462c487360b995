// The game pipe on POSIX systems: a SOCK_SEQPACKET Unix socket, mode 0600, in a folder only the
// user can enter (0700). The peer's pid and uid come from SO_PEERCRED.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

#include "game/game_pipe.h"

namespace kova::game {

// Where pipes live: "$XDG_RUNTIME_DIR/kova-launcher", or "Telvora/pipes" in the per-user data
// folder when the runtime folder is not set or is not the user's own private folder (owned by
// the user, a real folder, writable by nobody else); both are places where only the user can
// make names.
std::filesystem::path DefaultGamePipeFolder();
// Whether `runtime` is the user's own runtime folder: a real folder, the user's, that neither
// the group nor others may write.
bool IsPrivateRuntimeFolder(const std::filesystem::path& runtime);
// The socket path a guard connects to for a pipe name.
std::filesystem::path GamePipePath(const std::string& name);

class UnixGamePipe final : public IGamePipe {
 public:
  // Creates `folder` (0700) when missing, refuses it when it is a link or not the user's, or
  // when a folder above it, as written or with links resolved, may be changed by another user
  // (not owned by the user or root, or writable by others without the sticky bit) or a link
  // above it is another user's, and listens on folder/name. Fails when a socket of that name
  // already exists.
  static std::unique_ptr<UnixGamePipe> Create(const std::string& name,
                                              const std::filesystem::path& folder);
  ~UnixGamePipe() override;
  UnixGamePipe(const UnixGamePipe&) = delete;
  UnixGamePipe& operator=(const UnixGamePipe&) = delete;

  const std::filesystem::path& Path() const { return path_; }

  void WaitForConnectionAsync(CancelToken cancel) override;
  std::uint32_t ClientProcessId() override;
  std::optional<std::vector<std::uint8_t>> ReadFrameAsync(std::chrono::milliseconds within,
                                                          CancelToken cancel) override;
  void WriteFrameAsync(std::span<const std::uint8_t> bytes, CancelToken cancel) override;
  void Dispose() noexcept override;

 private:
  UnixGamePipe(int listener, std::filesystem::path path);
  void CloseListener() noexcept;

  int listener_;
  int client_ = -1;
  pid_t client_pid_ = 0;
  bool disposed_ = false;
  std::filesystem::path path_;
  MessageRest rest_;
};

}  // namespace kova::game
