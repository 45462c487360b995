// Sealing of saved passwords for the current user, so that a copied accounts.json is useless to
// another user or on another PC. Windows seals with its data protection (DpapiProtector);
// Linux with a per-user key file and AES-256-GCM (KeyFileProtector). Both fail with an
// IOException "<call> failed: error <code>" and never log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/secret_bytes.h"

namespace kova::gate {

class IPasswordProtector {
 public:
  virtual ~IPasswordProtector() = default;
  // The caller keeps the plain bytes and wipes them itself.
  virtual std::vector<std::uint8_t> Protect(std::span<const std::uint8_t> plain) = 0;
  // The only copy of the plain bytes; it wipes itself when the caller lets go of it.
  virtual SecretBytes Unprotect(std::span<const std::uint8_t> sealed) = 0;
};

// Binds sealed data to this launcher: data sealed by another program for the same user does not
// open here. Changing it makes every saved password unreadable.
inline constexpr std::string_view kSealingEntropy = "Quaz.Starter profile sealing v7xz";

// The platform's protector for the current user (per_user_folder holds the key file on Linux).
std::unique_ptr<IPasswordProtector> UserPasswordProtector(
    const std::filesystem::path& per_user_folder);

// Windows only: CryptProtectData / CryptUnprotectData for the current user, without prompts.
class DpapiProtector final : public IPasswordProtector {
 public:
  static constexpr std::wstring_view kDescription = L"Kova.Launcher";
  std::vector<std::uint8_t> Protect(std::span<const std::uint8_t> plain) override;
  SecretBytes Unprotect(std::span<const std::uint8_t> sealed) override;
};

// POSIX only: a random 256-bit key in the 0600 file "accounts.key" of the per-user folder
// (created on first sealing), used with AES-256-GCM and the sealing entropy as associated data.
// Sealed bytes are the 12-byte nonce, the cipher text and the 16-byte tag. A key file that is
// not a regular file of this user, or that others may read or write, is refused.
class KeyFileProtector final : public IPasswordProtector {
 public:
  static constexpr std::string_view kKeyFileName = "accounts.key";

  explicit KeyFileProtector(const std::filesystem::path& per_user_folder)
      : folder_(per_user_folder) {}
  std::vector<std::uint8_t> Protect(std::span<const std::uint8_t> plain) override;
  SecretBytes Unprotect(std::span<const std::uint8_t> sealed) override;

 private:
  // The key, created first when `create` and there is none.
  SecretBytes LoadKey(bool create) const;

  std::filesystem::path folder_;
};

}  // namespace kova::gate
