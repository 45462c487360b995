/*
 * Computes in software what TPM2_MakeCredential returns for an RSA EK. A seed, random unless
 * given, is fed to KDFa to derive two keys: an AES-128 key bound to the AK's name, and an HMAC
 * key. The credential is encrypted with the first key and tagged with the second, over the
 * ciphertext and the name. The seed itself is encrypted to the EK with RSA-OAEP. Every OpenSSL
 * failure comes out as a runtime_error through Check.
 */
#include "testkit/tpm/make_credential.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <cstring>
#include <stdexcept>

#include "base/crypto/crypto.h"
#include "base/crypto/openssl_util.h"

namespace kova::testkit {
namespace {

using kova::OpenSslPtr;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("MakeCredential: ") + what);
}

// Writes the most significant byte first, so 0x00000080 becomes 00 00 00 80.
void AppendU32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Prefixes a 2-byte big-endian length, as the TPM2B types carry; three bytes of data become 00 03
// followed by the bytes.
void AppendSized(Bytes& out, std::span<const std::uint8_t> data) {
  out.push_back(static_cast<std::uint8_t>(data.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
}

Bytes HmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  Bytes mac(32);
  unsigned int size = 0;
  // HMAC returns a null pointer on failure; the size check also rejects any length other than
  // SHA-256's 32 bytes.
  Check(HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(),
             mac.data(), &size) != nullptr &&
            size == 32,
        "HMAC failed");
  return mac;
}

Bytes RsaOaepIdentity(std::span<const std::uint8_t> modulus, std::uint32_t exponent,
                      std::span<const std::uint8_t> seed) {
  // An exponent of 0 in a TPM public area stands for the default 65537.
  std::uint32_t e = exponent == 0 ? 65537 : exponent;
  const std::uint8_t e_bytes[] = {static_cast<std::uint8_t>(e >> 24),
                                  static_cast<std::uint8_t>(e >> 16),
                                  static_cast<std::uint8_t>(e >> 8), static_cast<std::uint8_t>(e)};
  OpenSslPtr<EVP_PKEY> key = kova::ImportRsaPublicKey(modulus, e_bytes);
  OpenSslPtr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  Check(EVP_PKEY_encrypt_init(ctx.get()) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) == 1 &&
            EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) == 1 &&
            EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) == 1,
        "OAEP does not start");
  // The label is "IDENTITY" with its terminating zero; OpenSSL takes ownership of the copy.
  void* label = OPENSSL_memdup("IDENTITY", 9);
  Check(EVP_PKEY_CTX_set0_rsa_oaep_label(ctx.get(), label, 9) == 1, "OAEP label");
  std::size_t size = 0;
  // The first call, with no output buffer, only asks for the ciphertext size; the second call
  // writes the ciphertext.
  Check(EVP_PKEY_encrypt(ctx.get(), nullptr, &size, seed.data(), seed.size()) == 1, "OAEP size");
  Bytes out(size);
  Check(EVP_PKEY_encrypt(ctx.get(), out.data(), &size, seed.data(), seed.size()) == 1, "OAEP");
  out.resize(size);
  return out;
}

Bytes Aes128CfbZeroIv(std::span<const std::uint8_t> key, std::span<const std::uint8_t> plain) {
  OpenSslPtr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  // CFB works as a stream mode, so the output is as long as the input. The extra 16 bytes only
  // give EncryptFinal room.
  const std::uint8_t iv[16] = {};
  Bytes out(plain.size() + 16);
  int n = 0, tail = 0;
  Check(EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cfb128(), nullptr, key.data(), iv) == 1 &&
            EVP_EncryptUpdate(ctx.get(), out.data(), &n, plain.data(),
                              static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &tail) == 1,
        "AES-CFB failed");
  // n + tail is the real length written, which for CFB equals plain.size().
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

}  // namespace

Bytes Sha256Name(std::span<const std::uint8_t> public_area) {
  Bytes name{0x00, 0x0B};
  Bytes digest = Sha256Bytes(public_area);
  name.insert(name.end(), digest.begin(), digest.end());
  return name;
}

Bytes KdfaSha256(std::span<const std::uint8_t> key, const char* label,
                 std::span<const std::uint8_t> context_u, std::span<const std::uint8_t> context_v,
                 std::uint32_t bits) {
  Bytes out;
  // Makes one 32-byte HMAC block per pass until the bits are covered. For 128 bits, one block is
  // made and cut to 16 bytes. For 256 bits, one block is used whole. For 300 bits, two blocks give
  // 64 bytes, cut to 38.
  for (std::uint32_t counter = 1; out.size() * 8 < bits; ++counter) {
    Bytes block;
    AppendU32(block, counter);
    // The label goes in with its terminating zero, so callers pass it bare.
    block.insert(block.end(), label, label + std::strlen(label) + 1);
    block.insert(block.end(), context_u.begin(), context_u.end());
    block.insert(block.end(), context_v.begin(), context_v.end());
    // Each block ends with the requested length in bits, so requests for 128 and 256 bits give
    // unrelated outputs from the same key.
    AppendU32(block, bits);
    Bytes mac = HmacSha256(key, block);
    out.insert(out.end(), mac.begin(), mac.end());
  }
  out.resize((bits + 7) / 8);
  return out;
}

MadeCredential MakeCredential(std::span<const std::uint8_t> ek_modulus, std::uint32_t ek_exponent,
                              std::span<const std::uint8_t> ak_name,
                              std::span<const std::uint8_t> credential, Bytes seed) {
  InitCrypto();
  // A given seed makes the result reproducible; an empty one is replaced by 32 random bytes.
  if (seed.empty()) {
    seed.resize(32);
    Check(RAND_bytes(seed.data(), 32) == 1, "no random seed");
  }
  // The AES key is tied to the AK's name through context_u, so unwrapping under another name
  // derives a different key. The HMAC key depends on the seed alone.
  Bytes sym_key = KdfaSha256(seed, "STORAGE", ak_name, {}, 128);
  Bytes hmac_key = KdfaSha256(seed, "INTEGRITY", {}, {}, 256);

  Bytes plain;  // the credential as a TPM2B_DIGEST
  AppendSized(plain, credential);
  Bytes enc_identity = Aes128CfbZeroIv(sym_key, plain);
  Bytes mac_input = enc_identity;
  // The outer HMAC covers the ciphertext followed by the name, so a check made under any other
  // name fails.
  mac_input.insert(mac_input.end(), ak_name.begin(), ak_name.end());
  Bytes outer_hmac = HmacSha256(hmac_key, mac_input);

  // The ID object holds the HMAC as a TPM2B, then the encrypted credential with no size of its
  // own. Both results then get one more size prefix.
  Bytes id_object;
  AppendSized(id_object, outer_hmac);
  id_object.insert(id_object.end(), enc_identity.begin(), enc_identity.end());
  MadeCredential made;
  AppendSized(made.credential, id_object);
  // Only the holder of the EK's private key can recover the seed, and with it both derived keys.
  AppendSized(made.secret, RsaOaepIdentity(ek_modulus, ek_exponent, seed));
  return made;
}

}  // namespace kova::testkit
