// Rules the launcher and the gate share: account normalisation and the qualifying data of
// ticket and heartbeat quotes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tpm/tpm_codec.h"

namespace kova::tpm {

class GateProtocol {
 public:
  static constexpr std::size_t kMaxAccountLength = 45;

  // The account with A-Z lowered, when it has 1 to 45 characters, all in 0x21..0x7E; otherwise
  // nothing. A null account is std::nullopt.
  static std::optional<std::string> TryNormaliseAccount(std::optional<std::string_view> account);

  // SHA-256 of "kova-gate ticket v1" 00 nonce 00 account 00 build(u32, big-endian).
  static Bytes QuoteData(ByteSpan nonce, std::string_view account, std::uint32_t build);
  // SHA-256 of "kova-gate heartbeat v1" 00 nonce 00 account.
  static Bytes HeartbeatData(ByteSpan nonce, std::string_view account);

  // The preimages themselves, for tests and diagnostics.
  static Bytes QuotePreimage(ByteSpan nonce, std::string_view account, std::uint32_t build);
  static Bytes HeartbeatPreimage(ByteSpan nonce, std::string_view account);
};

}  // namespace kova::tpm
