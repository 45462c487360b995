// The hand-over of one saved account to one game: when the guard asks, a fresh ticket, the opened
// password and the name go to it in one LOGIN frame, and every secret is wiped right after.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/launcher_log.h"
#include "gate/password_protector.h"
#include "gate/session_seams.h"

namespace kova::gate {

class AccountAutoLogin final : public IAutoLogin {
 public:
  static constexpr std::size_t kMaxAccountBytes = 14;
  static constexpr std::size_t kMaxPasswordBytes = 16;
  static constexpr std::uint32_t kMinGuardProtocol = 2;

  AccountAutoLogin(std::string login, std::vector<std::uint8_t> sealed_password,
                   std::shared_ptr<IPasswordProtector> protector,
                   std::shared_ptr<ITicketSource> tickets, LauncherLog& log);
  // Wipes the ticket of a handover nobody took.
  ~AccountAutoLogin() override;

  // Whether the sealed password opens and fits the LOGIN frame; checked before a Play asks the
  // gate for anything.
  static bool CanOpen(IPasswordProtector& protector, std::span<const std::uint8_t> sealed,
                      LauncherLog& log);

  std::optional<SecretBytes> BuildLoginFrameAsync(std::span<const std::uint8_t, 16> nonce,
                                                  std::uint32_t guard_protocol,
                                                  const CancelToken& token) override;
  std::unique_ptr<LoginHandover> TakeHandover() override;

 private:
  const std::string login_;
  const std::vector<std::uint8_t> sealed_;
  const std::shared_ptr<IPasswordProtector> protector_;
  const std::shared_ptr<ITicketSource> tickets_;
  LauncherLog& log_;
  std::atomic<LoginHandover*> pending_{nullptr};
};

}  // namespace kova::gate
