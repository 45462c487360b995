// SHA-256, hex and ECDSA P-256 verification over OpenSSL. OpenSSL is initialised here, in one
// place, without reading any configuration file.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct evp_md_ctx_st;

namespace kova {

// Initialises OpenSSL once without loading a configuration file; every entry point below calls
// it, and the process should call it before anything else touches OpenSSL.
void InitCrypto();

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest Sha256(std::string_view bytes);
// 64 lower-case hex digits of the SHA-256 of `bytes`.
std::string Sha256Hex(std::string_view bytes);
std::string LowerHex(std::string_view bytes);
std::string LowerHex(std::span<const std::uint8_t> bytes);
// The same digest as a byte vector, for code that works in bytes (TPM structures).
std::vector<std::uint8_t> Sha256Bytes(std::span<const std::uint8_t> bytes);

// Incremental SHA-256 for data that arrives in parts.
class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;
  void Update(std::string_view bytes);
  Sha256Digest Finish();

 private:
  ::evp_md_ctx_st* ctx_;
};

// ECDSA P-256 with SHA-256 over `data`. `spki_der` is a DER SubjectPublicKeyInfo and
// `signature` is r then s, 32 bytes each, big-endian. Any failure (malformed key or signature,
// platform error) is false.
bool VerifyP256(std::string_view spki_der, std::string_view data, std::string_view signature);

}  // namespace kova
