/*
 * Derives deterministic P-256 key pairs and signs with them through OpenSSL's big-number and curve
 * primitives. FromSeed hashes the seed into a private scalar, multiplies the base point by it, and
 * builds the public key from a fixed prefix plus the 32-byte x and y. Sign derives its nonce from
 * that stored scalar and the message digest, so it needs nothing but the key object. Each FromSeed
 * and Sign call constructs its own Curve. Release, Status and Untrusted each keep one derived key
 * in a function-local static.
 */
#include "testkit/release/test_keys.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <memory>
#include <stdexcept>

#include "base/crypto/crypto.h"

namespace kova::testkit {
namespace {

// One deleter with an overload per OpenSSL type, so every unique_ptr here frees its object with
// the matching free function.
struct Free {
  void operator()(BIGNUM* p) const { BN_free(p); }
  void operator()(BN_CTX* p) const { BN_CTX_free(p); }
  void operator()(EC_GROUP* p) const { EC_GROUP_free(p); }
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, Free>;

// Turns any failed OpenSSL call into a std::runtime_error, so no caller gets a half-built key or
// signature.
void Check(bool ok) {
  if (!ok) throw std::runtime_error("testkit: OpenSSL call failed");
}

// Reads the bytes as an unsigned big-endian integer; 32 SHA-256 bytes give a value below 2^256.
Bn FromBytes(std::string_view bytes) {
  Bn b(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<int>(bytes.size()), nullptr));
  Check(b != nullptr);
  return b;
}

// Left-pads with zeros to exactly 32 bytes, so values with leading zero bytes still give
// fixed-width x, y, r and s; a value needing more than 32 bytes makes BN_bn2binpad fail and Check
// throw.
std::string ToBytes32(const BIGNUM* b) {
  std::string out(32, '\0');
  Check(BN_bn2binpad(b, reinterpret_cast<unsigned char*>(out.data()), 32) == 32);
  return out;
}

// Member order matters: init is declared first, so InitCrypto runs before group, ctx and order are
// constructed.
struct Curve {
  // Initialise OpenSSL the product's way (no configuration file) before the first call here.
  bool init = (kova::InitCrypto(), true);
  std::unique_ptr<EC_GROUP, Free> group{EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1)};
  std::unique_ptr<BN_CTX, Free> ctx{BN_CTX_new()};
  Bn order{BN_new()};
  Curve() {
    Check(group && ctx && order);
    // order receives n, the group order, which reduces scalars, nonces and r below.
    Check(EC_GROUP_get_order(group.get(), order.get(), ctx.get()) == 1);
  }
  // The affine x and y of k*G.
  std::pair<Bn, Bn> Multiply(const BIGNUM* k) const {
    std::unique_ptr<EC_POINT, Free> point(EC_POINT_new(group.get()));
    Bn x(BN_new()), y(BN_new());
    Check(point && x && y);
    Check(EC_POINT_mul(group.get(), point.get(), k, nullptr, nullptr, ctx.get()) == 1);
    Check(EC_POINT_get_affine_coordinates(group.get(), point.get(), x.get(), y.get(), ctx.get()) ==
          1);
    return {std::move(x), std::move(y)};
  }
};

// The length 27 takes exactly the listed bytes; appending 32-byte x and 32-byte y gives the
// 91-byte Spki.
constexpr std::string_view kSpkiPrefix(
    "\x30\x59\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07"
    "\x03\x42\x00\x04",
    27);

}  // namespace

std::string TkSha256(std::string_view data) {
  kova::InitCrypto();
  std::string out(32, '\0');
  unsigned int length = 0;
  Check(EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &length,
                   EVP_sha256(), nullptr) == 1);
  return out;
}

std::string TkHex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    out += kHex[static_cast<unsigned char>(c) >> 4];
    out += kHex[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

std::string TkBase64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

TestKey TestKey::FromSeed(std::string_view seed) {
  Curve curve;
  // Reducing mod n-1 and then adding 1 keeps d in 1..n-1, so zero can never be the private scalar;
  // a hash equal to n-1 reduces to 0 and becomes 1.
  Bn d = FromBytes(TkSha256("kova-testkit-key:" + std::string(seed)));
  Bn n_minus_1(BN_dup(curve.order.get()));
  Check(n_minus_1 && BN_sub_word(n_minus_1.get(), 1) == 1);
  Check(BN_nnmod(d.get(), d.get(), n_minus_1.get(), curve.ctx.get()) == 1);
  Check(BN_add_word(d.get(), 1) == 1);
  auto [x, y] = curve.Multiply(d.get());
  TestKey key;
  key.seed_ = seed;
  key.private_scalar_ = ToBytes32(d.get());
  key.spki_ = std::string(kSpkiPrefix) + ToBytes32(x.get()) + ToBytes32(y.get());
  return key;
}

// Derived once on the first call; every later call returns the same object.
const TestKey& TestKey::Release() {
  static const TestKey key = FromSeed("release");
  return key;
}

const TestKey& TestKey::Status() {
  static const TestKey key = FromSeed("status");
  return key;
}

const TestKey& TestKey::Untrusted() {
  static const TestKey key = FromSeed("untrusted");
  return key;
}

std::string TestKey::Pem() const {
  std::string b64 = TkBase64(spki_);
  std::string pem = "-----BEGIN PUBLIC KEY-----\n";
  // Breaks the base64 text into 64-character lines; the 91-byte Spki encodes to 124 characters,
  // giving a 64-character line and a 60-character line.
  for (std::size_t i = 0; i < b64.size(); i += 64) pem += b64.substr(i, 64) + "\n";
  return pem + "-----END PUBLIC KEY-----\n";
}

// The id hashes the whole DER Spki, prefix included, not just the point.
std::string TestKey::KeyId() const { return TkHex(TkSha256(spki_)); }

std::string TestKey::Sign(std::string_view data) const {
  Curve curve;
  const BIGNUM* n = curve.order.get();
  BN_CTX* ctx = curve.ctx.get();
  // e is the full 32-byte digest read as an integer; the P-256 order is 256 bits wide, so no
  // digest bits are dropped.
  std::string digest = TkSha256(data);
  Bn e = FromBytes(digest), d = FromBytes(private_scalar_);
  Bn s(BN_new()), t(BN_new());
  Check(s && t);
  // The loop retries with the next counter only when k, r or s comes out zero, since none of them
  // may be zero in a signature.
  for (char counter = 0;; ++counter) {
    // k = SHA-256(d || H(m) || counter) mod n: deterministic, never reused across messages.
    Bn k = FromBytes(TkSha256(private_scalar_ + digest + counter));
    // Reducing mod n keeps k in 0..n-1; zero is skipped because it has no inverse.
    Check(BN_nnmod(k.get(), k.get(), n, ctx) == 1);
    if (BN_is_zero(k.get())) continue;
    auto [r, unused_y] = curve.Multiply(k.get());
    // r is the x coordinate of k*G reduced mod n.
    Check(BN_nnmod(r.get(), r.get(), n, ctx) == 1);
    if (BN_is_zero(r.get())) continue;
    // s = k^-1 (e + r d) mod n
    Check(BN_mod_mul(t.get(), r.get(), d.get(), n, ctx) == 1);
    Check(BN_mod_add(t.get(), t.get(), e.get(), n, ctx) == 1);
    // k is nonzero and n is prime, so the inverse exists.
    Check(BN_mod_inverse(s.get(), k.get(), n, ctx) != nullptr);
    Check(BN_mod_mul(s.get(), s.get(), t.get(), n, ctx) == 1);
    if (BN_is_zero(s.get())) continue;
    // The output is fixed-width r||s, 64 bytes, not DER; the test converts it to DER before
    // verifying.
    return ToBytes32(r.get()) + ToBytes32(s.get());
  }
}

}  // namespace kova::testkit
