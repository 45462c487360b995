/*
 * Builds the LOGIN frame for one saved account when the game's guard asks, and leaves a handover
 * of the ticket for later outcome checks. The build checks the guard protocol and the login before
 * fetching a ticket, then opens the sealed password, encodes the frame and wipes the password and
 * its own ticket copy. Each failure is logged and gives no frame, so the player logs in by hand.
 * The handover waits in an atomic pointer until TakeHandover or the destructor claims it, and a
 * newer build frees an older one.
 */
#include "gate/auto_login.h"

#include <algorithm>

#include "base/errors.h"
#include "wire/pipe_protocol.h"
#include "wire/wire_layout.h"

namespace kova::gate {
namespace {

constexpr std::string_view kCategory = "auto-login";

// Accepts 1 to 16 bytes: an empty password and a 17-byte one are both refused.
bool FitsPassword(const SecretBytes& password) {
  return !password.empty() && password.size() <= AccountAutoLogin::kMaxPasswordBytes;
}

}  // namespace

AccountAutoLogin::AccountAutoLogin(std::string login, std::vector<std::uint8_t> sealed_password,
                                   std::shared_ptr<IPasswordProtector> protector,
                                   std::shared_ptr<ITicketSource> tickets, LauncherLog& log)
    : login_(std::move(login)),
      sealed_(std::move(sealed_password)),
      protector_(std::move(protector)),
      tickets_(std::move(tickets)),
      log_(log) {}

AccountAutoLogin::~AccountAutoLogin() {
  // The handover's ticket wipes itself with it.
  std::unique_ptr<LoginHandover> left(pending_.exchange(nullptr));
}

// Opens the password with the given protector and checks its size; no ticket source is involved,
// so a bad password is caught before the gate is asked.
bool AccountAutoLogin::CanOpen(IPasswordProtector& protector, std::span<const std::uint8_t> sealed,
                               LauncherLog& log) {
  SecretBytes password;
  try {
    password = protector.Unprotect(sealed);
  } catch (const std::exception& e) {
    log.Write(kCategory, "the saved password could not be opened: " + DescribeException(e) +
                             "; the start is refused before any ticket is asked for");
    return false;
  }
  if (FitsPassword(password)) return true;
  log.Write(kCategory,
            "the saved password does not fit the login block; the start is refused before any "
            "ticket is asked for");
  return false;
}

std::optional<SecretBytes> AccountAutoLogin::BuildLoginFrameAsync(
    std::span<const std::uint8_t, 16> nonce, std::uint32_t guard_protocol,
    const CancelToken& token) {
  // Checked first, so an old guard costs neither a ticket fetch nor a password opening.
  if (guard_protocol < kMinGuardProtocol) {
    log_.Write(kCategory, "the game's guard speaks protocol " + std::to_string(guard_protocol) +
                              "; auto-login needs 2, so the player logs in by hand");
    return std::nullopt;
  }
  // Any byte at 0x80 or above refuses the login, so multi-byte UTF-8 letters never reach the
  // frame; the 14-byte limit then equals 14 characters.
  const bool ascii = std::all_of(login_.begin(), login_.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii || login_.empty() || login_.size() > kMaxAccountBytes) {
    log_.Write(kCategory,
               "the account name does not fit the login block; the player logs in by hand");
    return std::nullopt;
  }
  // Every secret below is a SecretBytes: it is wiped on every path out of here.
  SecretBytes ticket = tickets_->FetchAsync(login_, token);
  SecretBytes password;
  try {
    password = protector_->Unprotect(sealed_);
  } catch (const std::exception& e) {
    log_.Write(kCategory, "the saved password could not be opened: " + DescribeException(e) +
                              "; the player logs in by hand");
    return std::nullopt;
  }
  if (!FitsPassword(password)) {
    log_.Write(kCategory,
               "the saved password does not fit the login block; the player logs in by hand");
    return std::nullopt;
  }
  std::span<const std::uint8_t> account(reinterpret_cast<const std::uint8_t*>(login_.data()),
                                        login_.size());
  SecretBytes frame = game::PipeProtocol::EncodeLogin(nonce, account, password.span(),
                                                      ticket.span(), game::WireLayout::Current());
  password.Wipe();
  // Only a ticket source that also reports outcomes leaves a handover; otherwise the frame is
  // still returned, with no handover.
  if (auto outcomes = std::dynamic_pointer_cast<IOutcomeSource>(tickets_)) {
    auto handover = std::make_unique<LoginHandover>(login_, SecretBytes(ticket.span()), outcomes,
                                                    tickets_->LastTicketLife());
    // The exchange publishes the new handover and takes back any older one, which `older` frees on
    // leaving the block.
    std::unique_ptr<LoginHandover> older(pending_.exchange(handover.release()));
  }
  ticket.Wipe();
  return frame;
}

std::unique_ptr<LoginHandover> AccountAutoLogin::TakeHandover() {
  return std::unique_ptr<LoginHandover>(pending_.exchange(nullptr));
}

}  // namespace kova::gate
