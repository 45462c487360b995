/*
 * Normalises account names and builds the byte strings that ticket and heartbeat quotes are bound
 * to. Both preimages share a prefix of label, a zero byte, nonce, a zero byte and account. The
 * ticket form adds a zero byte and the u32 build. QuoteData and HeartbeatData return the SHA-256
 * of those preimages.
 */
#include "tpm/gate_protocol.h"

#include "base/crypto/crypto.h"
#include "base/crypto/openssl_util.h"

namespace kova::tpm {
namespace {

ByteSpan AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TpmWriter Preimage(std::string_view label, ByteSpan nonce, std::string_view account) {
  // 64 covers the longer label (22 bytes), the three zero bytes and the 4-byte build.
  TpmWriter w(64 + nonce.size() + account.size());
  std::uint8_t zero = 0;
  // The gate builds the same bytes, so the order and the separators cannot change on one side
  // alone.
  w.Bytes(AsBytes(label)).Bytes({&zero, 1}).Bytes(nonce).Bytes({&zero, 1}).Bytes(AsBytes(account));
  return w;
}

}  // namespace

std::optional<std::string> GateProtocol::TryNormaliseAccount(
    std::optional<std::string_view> account) {
  // Null, empty and over-45-byte inputs are refused before any copy is made.
  if (!account || account->empty() || account->size() > kMaxAccountLength) return std::nullopt;
  std::string normalised;
  normalised.reserve(account->size());
  // Bytes of a multi-byte UTF-8 character are all >= 0x80, so non-ASCII text fails here too.
  for (char c : *account) {
    auto u = static_cast<unsigned char>(c);
    // This excludes space, tabs and other control bytes, DEL and every byte of a multi-byte
    // character.
    if (u < 0x21 || u > 0x7E) return std::nullopt;
    // Only ASCII A-Z is lowered; "Player_One" becomes "player_one" and other characters pass
    // through.
    normalised.push_back(u >= 'A' && u <= 'Z' ? static_cast<char>(u + ('a' - 'A')) : c);
  }
  return normalised;
}

Bytes GateProtocol::QuotePreimage(ByteSpan nonce, std::string_view account, std::uint32_t build) {
  std::uint8_t zero = 0;
  TpmWriter w = Preimage("kova-gate ticket v1", nonce, account);
  // With build 2, the account is followed by 00 00 00 00 02: the separator, then the big-endian
  // u32.
  w.Bytes({&zero, 1}).U32(build);
  return w.ToBytes();
}

Bytes GateProtocol::HeartbeatPreimage(ByteSpan nonce, std::string_view account) {
  return Preimage("kova-gate heartbeat v1", nonce, account).ToBytes();
}

Bytes GateProtocol::QuoteData(ByteSpan nonce, std::string_view account, std::uint32_t build) {
  return Sha256Bytes(QuotePreimage(nonce, account, build));
}

Bytes GateProtocol::HeartbeatData(ByteSpan nonce, std::string_view account) {
  return Sha256Bytes(HeartbeatPreimage(nonce, account));
}

}  // namespace kova::tpm
