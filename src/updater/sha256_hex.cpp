/*
 * Computes SHA-256 with OpenSSL's one-shot EVP_Digest and writes each digest byte as two
 * lower-case hex digits, high nibble first.
 */
#include "updater/sha256_hex.h"

#include <openssl/evp.h>

#include <new>

namespace kova::updater {

std::string Sha256Hex(std::span<const std::uint8_t> data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::bad_alloc();  // the one-shot digest fails only when out of memory
  }
  static constexpr char kHex[] = "0123456789abcdef";
  // For SHA-256 the length is 32, giving 64 characters; for example the byte 0xa5 becomes "a5".
  std::string hex(2 * length, '0');
  for (unsigned int i = 0; i < length; ++i) {
    hex[2 * i] = kHex[digest[i] >> 4];
    hex[2 * i + 1] = kHex[digest[i] & 0x0f];
  }
  return hex;
}

std::string Sha256Hex(std::string_view data) {
  return Sha256Hex(
      std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

}  // namespace kova::updater
