/*
 * Turns PEM or DER text into a checked P-256 public key, and groups keys into rings and a pair of
 * trust roots. FromPem trims blanks, pulls the base64 body out of exactly one PUBLIC KEY block,
 * decodes it and passes the bytes to FromSpki. FromSpki checks the length, the fixed prefix and
 * that the point lies on the curve, then takes the SHA-256 hex of the bytes as the key id. KeyRing
 * indexes keys by that id, and TrustRoots refuses two rings that share any id.
 */
#include "updater/documents/public_key.h"

#include <openssl/bn.h>

#include <exception>
#include <memory>

#include "base/crypto/base64.h"
#include "base/crypto/crypto.h"
#include "base/errors.h"
#include "updater/documents/updater_errors.h"

namespace kova::updater {
namespace {

// Fixed 27-byte header that every accepted key must start with. The point's x then takes bytes
// 27..58 and y takes bytes 59..90, which gives the 91 bytes of kSpkiSize.
constexpr std::string_view kSpkiPrefix(
    "\x30\x59\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07"
    "\x03\x42\x00\x04",
    27);
// Hex of the modulus p and the constant b in the curve equation that IsOnP256 checks.
constexpr char kP256Prime[] = "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff";
constexpr char kP256B[] = "5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b";

constexpr std::string_view kBeginLine = "-----BEGIN PUBLIC KEY-----";
constexpr std::string_view kEndLine = "-----END PUBLIC KEY-----";
// One refusal text for every structural PEM failure; the tests compare against this exact string.
constexpr char kNotOnePemBlock[] = "not exactly one PEM PUBLIC KEY block";

// Deleters, so that numbers and contexts are freed on every exit, including a throw partway
// through IsOnP256.
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// BN_hex2bn returns the count of hex digits parsed, so 0 means failure; it allocates because b
// starts null.
Bn HexBn(const char* hex) {
  BIGNUM* b = nullptr;
  if (BN_hex2bn(&b, hex) == 0) throw CryptographicException("big number setup failed");
  return Bn(b);
}

// Reads the bytes as a big-endian number; a null result is reported as a setup failure.
Bn BytesBn(std::string_view bytes) {
  Bn b(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<int>(bytes.size()), nullptr));
  if (!b) throw CryptographicException("big number setup failed");
  return b;
}

// 0 <= x, y < p and y^2 = x^3 - 3x + b (mod p).
bool IsOnP256(std::string_view x_bytes, std::string_view y_bytes) {
  // Crypto setup runs before any big-number call.
  InitCrypto();
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  // HexBn and BytesBn throw on failure, so only the BN_new results need the null check below.
  Bn p = HexBn(kP256Prime), b = HexBn(kP256B), x = BytesBn(x_bytes), y = BytesBn(y_bytes);
  Bn lhs(BN_new()), rhs(BN_new()), t(BN_new()), three(BN_new());
  if (!ctx || !lhs || !rhs || !t || !three) throw CryptographicException("out of memory");
  // Coordinates at or above p are refused before any reduction; otherwise mod arithmetic would
  // quietly accept an out-of-range encoding. For example, 32 bytes of 0xFF exceed p.
  if (BN_cmp(x.get(), p.get()) >= 0 || BN_cmp(y.get(), p.get()) >= 0) return false;
  // Builds lhs = y² and rhs = x·x·x − 3x + b, each step reduced mod p. A call that doesn't return
  // 1 is an arithmetic failure and throws; it is not counted as an off-curve point.
  bool ok = BN_set_word(three.get(), 3) == 1 &&
            BN_mod_sqr(lhs.get(), y.get(), p.get(), ctx.get()) == 1 &&
            BN_mod_sqr(rhs.get(), x.get(), p.get(), ctx.get()) == 1 &&
            BN_mod_mul(rhs.get(), rhs.get(), x.get(), p.get(), ctx.get()) == 1 &&
            BN_mod_mul(t.get(), three.get(), x.get(), p.get(), ctx.get()) == 1 &&
            BN_mod_sub(rhs.get(), rhs.get(), t.get(), p.get(), ctx.get()) == 1 &&
            BN_mod_add(rhs.get(), rhs.get(), b.get(), p.get(), ctx.get()) == 1;
  if (!ok) throw CryptographicException("big number arithmetic failed");
  return BN_cmp(lhs.get(), rhs.get()) == 0;
}

// The blank set of PEM text: ASCII blanks, U+001C-001F and U+0085 (C2 85 in UTF-8).
std::size_t BlankAt(std::string_view s, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) return 1;
  if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) return 2;
  return 0;
}

// Mirror of BlankAt for the byte just before end, so a trailing C2 85 is removed as one two-byte
// blank.
std::size_t BlankEndingAt(std::string_view s, std::size_t end) {
  unsigned char c = static_cast<unsigned char>(s[end - 1]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) return 1;
  if (c == 0x85 && end >= 2 && static_cast<unsigned char>(s[end - 2]) == 0xC2) return 2;
  return 0;
}

// An input made only of blanks comes back empty.
std::string_view TrimBlanks(std::string_view s) {
  std::size_t n;
  while (!s.empty() && (n = BlankAt(s, 0)) != 0) s.remove_prefix(n);
  while (!s.empty() && (n = BlankEndingAt(s, s.size())) != 0) s.remove_suffix(n);
  return s;
}

// '=' is allowed anywhere here; where padding may sit is left to DecodeBase64.
bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

// The base64 characters of the one PUBLIC KEY block; empty when there is no such block.
std::string PemBody(std::string_view pem) {
  // After trimming, the text must start with the BEGIN line itself; text before it, such as "x",
  // refuses the key.
  std::string text(TrimBlanks(pem));
  text += '\n';
  std::string_view view(text);
  if (!view.starts_with(kBeginLine)) return {};
  // Uses the first END line only; with two blocks the tail then holds the second block, is not
  // blank, and the key is refused.
  std::size_t end = view.find(kEndLine, kBeginLine.size());
  if (end == std::string_view::npos) return {};
  if (!TrimBlanks(view.substr(end + kEndLine.size())).empty()) return {};
  std::string_view body = view.substr(kBeginLine.size(), end - kBeginLine.size());
  std::string kept;
  // Blanks anywhere in the body are skipped. Any other non-base64 byte refuses the whole block,
  // for example '*' or either byte of a two-byte 'é'. An empty body also yields "", which FromPem
  // treats like a missing block.
  for (std::size_t i = 0; i < body.size();) {
    if (std::size_t n = BlankAt(body, i); n != 0) {
      i += n;
    } else if (IsBase64Char(body[i])) {
      kept.push_back(body[i++]);
    } else {
      return {};
    }
  }
  return kept;
}

}  // namespace

KovaPublicKey KovaPublicKey::FromPem(std::string_view pem) {
  std::string body = PemBody(pem);
  if (body.empty()) throw RefusedException(kNotOnePemBlock);
  std::string der;
  try {
    der = DecodeBase64(body);
  } catch (const FormatException&) {
    throw RefusedException("public key PEM is not valid base64", std::current_exception());
  }
  return FromSpki(der);
}

KovaPublicKey KovaPublicKey::FromSpki(std::string_view spki) {
  // The length is checked with the prefix, so the substr offsets 27 and 59 below always fall
  // inside the 91 bytes.
  if (spki.size() != kSpkiSize || !spki.starts_with(kSpkiPrefix)) {
    throw RefusedException("not an uncompressed P-256 SubjectPublicKeyInfo");
  }
  if (!IsOnP256(spki.substr(27, 32), spki.substr(59, 32))) {
    throw RefusedException("public key point is not on P-256");
  }
  return KovaPublicKey(std::string(spki), Sha256Hex(spki));
}

// Any library Exception, such as a signature of the wrong length, becomes false, so callers only
// ever see a bool.
bool KovaPublicKey::Verify(std::string_view data, std::string_view signature) const {
  try {
    return VerifyP256(spki_, data, signature);
  } catch (const Exception&) {
    return false;
  }
}

// insert_or_assign collapses duplicate keys into one entry. Emptiness is checked after the loop,
// so an empty vector throws.
KeyRing::KeyRing(const std::vector<KovaPublicKey>& keys) {
  for (const KovaPublicKey& key : keys) keys_.insert_or_assign(key.KeyId(), key);
  if (keys_.empty()) throw RefusedException("no trusted key given");
}

const KovaPublicKey* KeyRing::Find(std::string_view key_id) const {
  auto it = keys_.find(key_id);
  return it != keys_.end() ? &it->second : nullptr;
}

// Looks up each of this ring's ids in the other ring and stops at the first match.
bool KeyRing::SharesKeyWith(const KeyRing& other) const {
  for (const auto& [id, key] : keys_) {
    if (other.Find(id) != nullptr) return true;
  }
  return false;
}

// The rings are moved in before the check, so a throw discards them.
TrustRoots::TrustRoots(KeyRing release_keys, KeyRing status_keys)
    : release_keys_(std::move(release_keys)), status_keys_(std::move(status_keys)) {
  if (release_keys_.SharesKeyWith(status_keys_)) {
    throw ArgumentException(
        "a key is both a release and a status key; the status key must never control code "
        "(\xc2\xa7"
        "3.3)");
  }
}

}  // namespace kova::updater
