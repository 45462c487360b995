// Trusted P-256 public keys, rings of them by key id, and the process's two roots of trust.
//
//   KovaPublicKey key = KovaPublicKey::FromPem(pem);          // RefusedException on bad input
//   KeyRing release({key}), status({other});
//   TrustRoots roots(release, status);                        // ArgumentException if they share
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kova::updater {

class KovaPublicKey {
 public:
  static constexpr std::size_t kSpkiSize = 91;

  // One "-----BEGIN PUBLIC KEY-----" block and nothing else but blanks.
  static KovaPublicKey FromPem(std::string_view pem);
  // The 91-byte DER SubjectPublicKeyInfo of an uncompressed point on P-256.
  static KovaPublicKey FromSpki(std::string_view spki);

  const std::string& Spki() const noexcept { return spki_; }
  // 64 lower-case hex of SHA-256(Spki()); signature files name keys by it.
  const std::string& KeyId() const noexcept { return key_id_; }

  // ECDSA P-256/SHA-256 over `data`; `signature` is r||s (64 bytes). Never throws.
  bool Verify(std::string_view data, std::string_view signature) const;

 private:
  KovaPublicKey(std::string spki, std::string key_id)
      : spki_(std::move(spki)), key_id_(std::move(key_id)) {}
  std::string spki_;
  std::string key_id_;
};

// Trusted keys by key id (ordinal). Never empty.
class KeyRing {
 public:
  explicit KeyRing(const std::vector<KovaPublicKey>& keys);

  const KovaPublicKey* Find(std::string_view key_id) const;
  bool SharesKeyWith(const KeyRing& other) const;
  const std::map<std::string, KovaPublicKey, std::less<>>& Keys() const noexcept { return keys_; }

 private:
  std::map<std::string, KovaPublicKey, std::less<>> keys_;
};

// Release keys sign code (the client manifest, the launcher pointer); status keys sign the head.
class TrustRoots {
 public:
  TrustRoots(KeyRing release_keys, KeyRing status_keys);
  const KeyRing& ReleaseKeys() const noexcept { return release_keys_; }
  const KeyRing& StatusKeys() const noexcept { return status_keys_; }

 private:
  KeyRing release_keys_;
  KeyRing status_keys_;
};

}  // namespace kova::updater
