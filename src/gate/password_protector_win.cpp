/*
 * On Windows, seals and opens passwords with DPAPI for the current user, passing kSealingEntropy
 * as extra entropy so only data sealed with it opens. DpapiProtector's Protect and Unprotect both
 * go through Call, which picks CryptProtectData or CryptUnprotectData by direction; OutputBlob
 * frees the system-allocated result once it has been copied. UserPasswordProtector ignores the
 * folder it is given.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <dpapi.h>

#include <limits>
#include <string>

#include "base/errors.h"
#include "gate/password_protector.h"

namespace kova::gate {
namespace {

enum class Direction { kSeal, kOpen };

// Releases the output of a protect call, wiping it first when it holds a plain password.
class OutputBlob {
 public:
  // Only opened output holds a plain password, so only it is wiped before being freed.
  explicit OutputBlob(Direction direction) : wipe_(direction == Direction::kOpen) {}
  OutputBlob(const OutputBlob&) = delete;
  OutputBlob& operator=(const OutputBlob&) = delete;
  ~OutputBlob() {
    // `blob` starts zeroed, so a call that never fills it frees nothing.
    if (blob.pbData == nullptr) return;
    if (wipe_) SecureWipe(blob.pbData, blob.cbData);
    LocalFree(blob.pbData);
  }
  DATA_BLOB blob{};

 private:
  bool wipe_;
};

SecretBytes Call(std::span<const std::uint8_t> data, Direction direction) {
  // DATA_BLOB lengths are DWORD; larger input is refused before the cast could cut its size.
  if (data.size() > std::numeric_limits<DWORD>::max()) {
    throw ArgumentException("sealed or plain data is larger than 4 GiB");
  }
  DATA_BLOB input{static_cast<DWORD>(data.size()), const_cast<BYTE*>(data.data())};
  DATA_BLOB entropy{static_cast<DWORD>(kSealingEntropy.size()),
                    reinterpret_cast<BYTE*>(const_cast<char*>(kSealingEntropy.data()))};
  OutputBlob output(direction);
  const std::wstring description(DpapiProtector::kDescription);
  // With CRYPTPROTECT_UI_FORBIDDEN a call that would need a prompt fails instead; the description
  // is given only when sealing, and opening asks for none back.
  const BOOL ok = direction == Direction::kSeal
                      ? CryptProtectData(&input, description.c_str(), &entropy, nullptr, nullptr,
                                         CRYPTPROTECT_UI_FORBIDDEN, &output.blob)
                      : CryptUnprotectData(&input, nullptr, &entropy, nullptr, nullptr,
                                           CRYPTPROTECT_UI_FORBIDDEN, &output.blob);
  if (!ok) {
    // Read first, before anything else can change the thread's last error; the code goes into the
    // message, the IoError and the exception.
    const DWORD error = GetLastError();
    throw IOException(
        std::string(direction == Direction::kSeal ? "CryptProtectData" : "CryptUnprotectData") +
            " failed: error " + std::to_string(error),
        IoErrorFromWin32(error), static_cast<long>(error));
  }
  // Copied into SecretBytes before `output`'s destructor wipes and frees the system buffer.
  return SecretBytes(std::span<const std::uint8_t>(output.blob.pbData, output.blob.cbData));
}

}  // namespace

std::unique_ptr<IPasswordProtector> UserPasswordProtector(const std::filesystem::path&) {
  return std::make_unique<DpapiProtector>();
}

std::vector<std::uint8_t> DpapiProtector::Protect(std::span<const std::uint8_t> plain) {
  const SecretBytes sealed = Call(plain, Direction::kSeal);
  // Sealed data holds no secret, so it is returned as an ordinary vector.
  return {sealed.span().begin(), sealed.span().end()};
}

SecretBytes DpapiProtector::Unprotect(std::span<const std::uint8_t> sealed) {
  return Call(sealed, Direction::kOpen);
}

}  // namespace kova::gate
