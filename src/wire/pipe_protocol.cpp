/*
 * Encodes and decodes the game pipe's frames, placing each field at an offset the WireLayout
 * supplies. A control frame is 32 bytes: the magic, the type translated through the layout's wire
 * numbers, A and B as little-endian 32-bit numbers, and the nonce. A login frame adds ticket,
 * account and password and XORs the bytes after the first 32 with the layout's mask. A beat frame
 * adds a gate nonce at 32 and an AK id at 64, then a quote and a signature whose lengths travel in
 * A and B. Decoders refuse by returning false with frame cleared and a problem text, and succeed
 * with frame set and problem empty.
 */
#include "wire/pipe_protocol.h"

#include <algorithm>

#include "base/errors.h"

namespace kova::game {
namespace {

// Control frames are exactly this long, and login masking starts right after them.
constexpr std::size_t kControl = 32;
constexpr std::size_t kGateNonceOffset = 32;
constexpr std::size_t kAkIdOffset = 64;

void PutU32(std::uint8_t* out, std::uint32_t v) {
  // Little-endian: 0x01020304 is written as 04 03 02 01.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t GetU32(std::span<const std::uint8_t> in, int offset) {
  std::uint32_t v = 0;
  // Reads from the highest byte down, so the byte at offset ends up lowest, matching PutU32.
  for (int i = 3; i >= 0; --i) v = (v << 8) | in[static_cast<std::size_t>(offset + i)];
  return v;
}

void CopyAt(std::uint8_t* out, std::size_t offset, std::span<const std::uint8_t> from) {
  std::copy(from.begin(), from.end(), out + offset);
}

void EncodeHeader(std::uint8_t* out, FrameType type, std::uint32_t a, std::uint32_t b,
                  std::span<const std::uint8_t> nonce, const WireLayout& layout) {
  CopyAt(out, static_cast<std::size_t>(layout.MagicOffset()), layout.Magic());
  PutU32(out + layout.TypeOffset(), layout.WireType(type));
  PutU32(out + layout.AOffset(), a);
  PutU32(out + layout.BOffset(), b);
  CopyAt(out, static_cast<std::size_t>(layout.NonceOffset()), nonce);
}

void RequireNonce(std::span<const std::uint8_t> nonce) {
  if (nonce.size() != 16) throw ArgumentException("a nonce is 16 bytes");
}

std::string Num(std::int64_t n) { return std::to_string(n); }

// Always returns false so callers can return it directly, and resets frame so no frame from an
// earlier call remains.
bool Refuse(std::optional<Frame>& frame, std::string& problem, std::string text) {
  frame.reset();
  problem = std::move(text);
  return false;
}

}  // namespace

std::vector<std::uint8_t> PipeProtocol::Encode(const Frame& frame, const WireLayout& layout) {
  // Starts zeroed, so bytes the layout leaves unused go out as 0.
  std::vector<std::uint8_t> out(kControl, 0);
  EncodeHeader(out.data(), frame.Type(), frame.A(), frame.B(), frame.Nonce(), layout);
  return out;
}

SecretBytes PipeProtocol::EncodeLogin(std::span<const std::uint8_t> nonce,
                                      std::span<const std::uint8_t> account,
                                      std::span<const std::uint8_t> password,
                                      std::span<const std::uint8_t> ticket,
                                      const WireLayout& layout) {
  RequireNonce(nonce);
  if (account.empty() || account.size() > 14) throw ArgumentException("an account is 1..14 bytes");
  if (password.empty() || password.size() > 16) {
    throw ArgumentException("a password is 1..16 bytes");
  }
  if (ticket.size() != 4) throw ArgumentException("a ticket is 4 bytes");
  SecretBytes out(static_cast<std::size_t>(layout.LoginLength()));
  std::uint8_t* p = out.data();
  // A carries the account length and B the password length.
  EncodeHeader(p, FrameType::Login, static_cast<std::uint32_t>(account.size()),
               static_cast<std::uint32_t>(password.size()), nonce, layout);
  CopyAt(p, static_cast<std::size_t>(layout.TicketOffset()), ticket);
  CopyAt(p, static_cast<std::size_t>(layout.AccountOffset()), account);
  CopyAt(p, static_cast<std::size_t>(layout.PasswordOffset()), password);
  const auto mask = layout.LoginMask();
  // The mask is applied after the fields are copied and only from byte 32 onward, so the 32-byte
  // header stays plain and the bytes after it are masked for as many bytes as the mask holds.
  for (std::size_t i = 0; i < mask.size(); ++i) p[kControl + i] ^= mask[i];
  return out;
}

std::vector<std::uint8_t> PipeProtocol::EncodeBeat(std::span<const std::uint8_t> nonce,
                                                   std::span<const std::uint8_t> gate_nonce,
                                                   std::span<const std::uint8_t> ak_id,
                                                   std::span<const std::uint8_t> quote,
                                                   std::span<const std::uint8_t> signature,
                                                   const WireLayout& layout) {
  RequireNonce(nonce);
  if (gate_nonce.size() != 32) throw ArgumentException("a gate nonce is 32 bytes");
  if (ak_id.size() != 32) throw ArgumentException("an AK id is 32 bytes");
  if (std::string problem = BeatLengthProblem(quote.size(), signature.size()); !problem.empty()) {
    throw ArgumentException(problem);
  }
  // An echo beat has no quote, and by the check above no signature either; it must carry an
  // all-zero AK id.
  if (quote.empty() && !IsAllZero(ak_id)) throw ArgumentException("an echo beat carries no AK id");
  // A 100-byte quote and a 200-byte signature give kBeatHeaderLength + 300 bytes, with the quote
  // right after the header and the signature after the quote.
  std::vector<std::uint8_t> out(kBeatHeaderLength + quote.size() + signature.size(), 0);
  EncodeHeader(out.data(), FrameType::Beat, static_cast<std::uint32_t>(quote.size()),
               static_cast<std::uint32_t>(signature.size()), nonce, layout);
  CopyAt(out.data(), kGateNonceOffset, gate_nonce);
  CopyAt(out.data(), kAkIdOffset, ak_id);
  CopyAt(out.data(), kBeatHeaderLength, quote);
  CopyAt(out.data(), kBeatHeaderLength + quote.size(), signature);
  return out;
}

bool PipeProtocol::TryDecode(std::span<const std::uint8_t> bytes, std::int64_t count,
                             const WireLayout& layout, std::optional<Frame>& frame,
                             std::string& problem) {
  // count is the number of bytes received and must lie within the buffer before anything is read.
  if (count < 0 || static_cast<std::uint64_t>(count) > bytes.size()) {
    return Refuse(frame, problem,
                  "a message of " + Num(count) + " bytes in a buffer of " +
                      Num(static_cast<std::int64_t>(bytes.size())));
  }
  if (count != static_cast<std::int64_t>(kControl)) {
    return Refuse(frame, problem, "a message of " + Num(count) + " bytes, not 32");
  }
  const auto message = bytes.first(kControl);
  if (!HasMagic(message, layout)) return Refuse(frame, problem, "the magic is not this layout's");
  const std::uint32_t wire = GetU32(message, layout.TypeOffset());
  const std::uint32_t a = GetU32(message, layout.AOffset());
  const std::uint32_t b = GetU32(message, layout.BOffset());
  FrameType type{};
  // World, Login and Beat are refused here even when the layout knows their numbers; beats go
  // through TryDecodeBeat.
  if (!layout.TryFrameType(wire, type) || type == FrameType::World || type == FrameType::Login ||
      type == FrameType::Beat) {
    return Refuse(frame, problem, "an unknown message type " + std::to_string(wire));
  }
  if (type == FrameType::Hello && (b < 1 || b > 4)) {
    return Refuse(frame, problem,
                  "HELLO speaks protocol version " + std::to_string(b) + ", not 1..4");
  }
  // Only Hello, Welcome and Held use B; for the rest it must be 0, so Kill with B 3 is refused as
  // "Kill's reserved field is 3, not 0".
  if (type != FrameType::Hello && type != FrameType::Welcome && type != FrameType::Held && b != 0) {
    return Refuse(frame, problem,
                  NameOf(type) + "'s reserved field is " + std::to_string(b) + ", not 0");
  }
  frame.emplace(type, a, b, message.subspan(static_cast<std::size_t>(layout.NonceOffset()), 16));
  problem.clear();
  return true;
}

bool PipeProtocol::TryDecodeBeat(std::span<const std::uint8_t> bytes, std::int64_t count,
                                 const WireLayout& layout, std::optional<Frame>& frame,
                                 std::string& problem) {
  // The refusal text gives the accepted range as 96..872 bytes, and the buffer must hold at least
  // count bytes.
  if (count < static_cast<std::int64_t>(kBeatHeaderLength) ||
      count > static_cast<std::int64_t>(kBeatMaxLength) ||
      bytes.size() < static_cast<std::uint64_t>(count)) {
    return Refuse(frame, problem, "a message of " + Num(count) + " bytes, not a BEAT (96..872)");
  }
  const auto message = bytes.first(static_cast<std::size_t>(count));
  if (!HasMagic(message, layout)) return Refuse(frame, problem, "the magic is not this layout's");
  const std::uint32_t wire = GetU32(message, layout.TypeOffset());
  FrameType type{};
  if (!layout.TryFrameType(wire, type) || type != FrameType::Beat) {
    return Refuse(frame, problem, "not a BEAT frame (type " + std::to_string(wire) + ")");
  }
  const std::uint32_t a = GetU32(message, layout.AOffset());
  const std::uint32_t b = GetU32(message, layout.BOffset());
  // The lengths are checked before they are added, so says below stays small.
  if (std::string length_problem = BeatLengthProblem(a, b); !length_problem.empty()) {
    return Refuse(frame, problem, std::move(length_problem));
  }
  const std::int64_t says = static_cast<std::int64_t>(kBeatHeaderLength) + a + b;
  // The bytes received must match the header's lengths exactly, so a short or padded beat is
  // refused.
  if (count != says) {
    return Refuse(frame, problem,
                  "a BEAT of " + Num(count) + " bytes whose lengths say " + Num(says));
  }
  // After the length check, a == 0 implies b == 0, so this is an echo beat, whose AK id must be
  // all zero.
  if (a == 0 && !IsAllZero(message.subspan(kAkIdOffset, 32))) {
    return Refuse(frame, problem, "an echo BEAT that names an AK");
  }
  frame.emplace(FrameType::Beat, a, b,
                message.subspan(static_cast<std::size_t>(layout.NonceOffset()), 16));
  problem.clear();
  return true;
}

std::string PipeProtocol::BeatLengthProblem(std::uint64_t q, std::uint64_t s) {
  // Quote and signature come together or not at all: 10 and 0 is refused, while 0 and 0 is an echo
  // beat.
  if ((q == 0) != (s == 0)) {
    return "a BEAT with a quote of " + std::to_string(q) + " bytes and a signature of " +
           std::to_string(s) + ": both or neither";
  }
  if (q > kBeatMaxQuote) return "a BEAT quote of " + std::to_string(q) + " bytes, more than 256";
  if (s > kBeatMaxSignature) {
    return "a BEAT signature of " + std::to_string(s) + " bytes, more than 520";
  }
  // Empty text means the lengths are acceptable.
  return {};
}

bool PipeProtocol::IsAllZero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

bool PipeProtocol::HasMagic(std::span<const std::uint8_t> bytes, const WireLayout& layout) {
  const auto offset = static_cast<std::size_t>(layout.MagicOffset());
  const auto magic = layout.Magic();
  // The length check comes first, so std::equal never reads past the end of bytes.
  return bytes.size() >= offset + magic.size() &&
         std::equal(magic.begin(), magic.end(),
                    bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace kova::game
