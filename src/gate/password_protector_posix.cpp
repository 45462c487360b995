/*
 * Seals a user's saved passwords with AES-256-GCM under a 32-byte key kept as a file in a per-user
 * folder, and opens them again. Protect loads the key through LoadKey(true), which calls CreateKey
 * when nothing is at the key path, then fills one buffer with a random nonce, the ciphertext and
 * the tag. Unprotect uses LoadKey(false), so it never creates a key, and lets the tag check reject
 * a wrong key or changed bytes. ReadKey refuses a key file that is a link, not a regular file,
 * owned by another user, open to group or others, or not exactly 32 bytes. kSealingEntropy is
 * bound in as additional authenticated data in both directions.
 */
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/crypto/crypto.h"
#include "base/crypto/openssl_util.h"
#include "base/errors.h"
#include "base/files.h"
#include "base/path_text.h"
#include "gate/password_protector.h"

namespace kova::gate {
namespace {

// The AES-256 key size; ReadKey also demands that the key file's size equal it exactly.
constexpr std::size_t kKeyBytes = 32;
// Leads every sealed buffer and is handed to OpenSSL as the GCM IV; 12 bytes is GCM's default IV
// length, so no length has to be set on the context.
constexpr std::size_t kNonceBytes = 12;
// Trails the buffer, giving the layout nonce | ciphertext | tag: "pw" seals to 12 + 2 + 16 = 30
// bytes.
constexpr std::size_t kTagBytes = 16;

// Builds "<call> failed: error <code>"; Unprotect passes EBADMSG here so that short input and a
// failed tag check give the same text.
[[noreturn]] void ThrowCallFailed(std::string_view call, unsigned long code) {
  throw IOException(std::string(call) + " failed: error " + std::to_string(code));
}

[[noreturn]] void ThrowOpenSsl(std::string_view call) {
  // ERR_get_error takes the earliest queued error; clearing the rest keeps stale codes from being
  // reported by a later OpenSSL call on this thread.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  ThrowCallFailed(call, code);
}

// Closes a descriptor on every way out.
class Descriptor {
 public:
  // A negative fd means nothing to close; copying is deleted so the descriptor is closed exactly
  // once.
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Every refusal reads "password key <path> <why>" and carries kAccessDenied; the tests match these
// messages word for word.
[[noreturn]] void RefuseKey(const std::filesystem::path& path, std::string_view why) {
  throw IOException("password key " + Utf8Of(path) + " " + std::string(why),
                    IoError::kAccessDenied);
}

SecretBytes ReadKey(const std::filesystem::path& path) {
  // No link is followed and a FIFO cannot block the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // O_NOFOLLOW makes the open of a symlink fail with ELOOP, which is turned into a refusal
    // instead of an OS error.
    if (errno == ELOOP) RefuseKey(path, "is not a regular file");
    // Other open failures, a missing key included, go through ThrowErrno, so Unprotect without a
    // key fails here and creates nothing.
    ThrowErrno(errno, "open password key " + Utf8Of(path));
  }
  Descriptor file(fd);
  struct stat st;
  // The checks use fstat on the opened descriptor, so they describe the very file that is read,
  // not whatever the path names afterwards.
  if (::fstat(fd, &st) != 0) ThrowErrno(errno, "read password key " + Utf8Of(path));
  // O_NONBLOCK let a FIFO open without blocking, and a directory opens read-only too; both are
  // rejected here.
  if (!S_ISREG(st.st_mode)) RefuseKey(path, "is not a regular file");
  if (st.st_uid != ::geteuid()) RefuseKey(path, "belongs to another user");
  // Any group or other bit refuses, write or execute alone included: 0640, 0604 and 0620 all fail,
  // 0600 passes.
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) RefuseKey(path, "is open to other users");
  if (st.st_size != static_cast<off_t>(kKeyBytes)) RefuseKey(path, "does not hold a 256-bit key");
  SecretBytes key(kKeyBytes);
  std::size_t got = 0;
  // Reads until all 32 bytes arrive, retrying on EINTR; end of file before that (the file shrank
  // after fstat) counts as a wrong-size key.
  while (got < kKeyBytes) {
    const ssize_t n = ::read(fd, key.data() + got, kKeyBytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowErrno(errno, "read password key " + Utf8Of(path));
    if (n == 0) RefuseKey(path, "does not hold a 256-bit key");
    got += static_cast<std::size_t>(n);
  }
  return key;
}

// Writes a fresh key under a temporary name and moves it into place without replacing: when
// another process got there first, its key is the one both use.
void CreateKey(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / KeyFileProtector::kKeyFileName;
  // Creating the folder lets the first Protect succeed on a fresh per-user path.
  files::CreateDirectories(folder);
  unsigned char suffix[8];
  if (RAND_bytes(suffix, sizeof suffix) != 1) ThrowOpenSsl("RAND_bytes");
  // The temporary is the key name plus "." plus 16 hex digits from 8 random bytes plus ".tmp", so
  // concurrent creators write distinct files.
  const std::filesystem::path temporary =
      folder /
      PathFromUtf8(std::string(KeyFileProtector::kKeyFileName) + "." +
                   LowerHex(std::span<const std::uint8_t>(suffix, sizeof suffix)) + ".tmp");
  // O_EXCL and O_NOFOLLOW make the open fail rather than reuse or follow an existing entry; mode
  // 0600 matches what ReadKey requires, since the umask can only clear bits.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        S_IRUSR | S_IWUSR);
  if (fd < 0) ThrowErrno(errno, "create password key " + Utf8Of(temporary));
  // Any failure after the temporary exists removes it before rethrowing; `file` is destroyed,
  // closing the descriptor, before the catch runs.
  try {
    Descriptor file(fd);
    SecretBytes key(kKeyBytes);
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) ThrowOpenSsl("RAND_bytes");
    std::size_t done = 0;
    while (done < key.size()) {
      const ssize_t n = ::write(fd, key.data() + done, key.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ThrowErrno(errno, "write password key " + Utf8Of(temporary));
      done += static_cast<std::size_t>(n);
    }
    // Flushes the key's bytes before the rename makes the final name point at them.
    if (::fsync(fd) != 0) ThrowErrno(errno, "flush password key " + Utf8Of(temporary));
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  bool moved = false;
  try {
    moved = files::RenameNoReplace(temporary, path);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  // A false result leaves the temporary in place, so it is removed and the key already at `path`
  // is the one ReadKey will load.
  if (!moved) ::unlink(temporary.c_str());
  // Persists the directory entry created by the rename.
  files::FlushDirectory(folder);
}

// Throws instead of returning null; callers hand the context to OpenSslPtr.
EVP_CIPHER_CTX* NewCipher() {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) ThrowOpenSsl("EVP_CIPHER_CTX_new");
  return ctx;
}

// Sealing fails with IOException only, a denied access to the key or its folder included.
template <class Fn>
auto WithIoFailures(Fn&& fn) {
  try {
    return fn();
  } catch (const UnauthorizedAccessException& e) {
    throw IOException(e.Message(), IoError::kAccessDenied);
  }
}

// Both Protect and Unprotect feed these bytes as GCM additional data, so data sealed under other
// additional data fails the tag check.
const unsigned char* Aad() {
  return reinterpret_cast<const unsigned char*>(kSealingEntropy.data());
}

}  // namespace

std::unique_ptr<IPasswordProtector> UserPasswordProtector(
    const std::filesystem::path& per_user_folder) {
  return std::make_unique<KeyFileProtector>(per_user_folder);
}

SecretBytes KeyFileProtector::LoadKey(bool create) const {
  return WithIoFailures([&] {
    const std::filesystem::path path = folder_ / kKeyFileName;
    // A key is created only when nothing is found at the path; a file that exists but is refused
    // is never replaced, because ReadKey runs either way.
    if (create && !files::StatNoFollow(path)) CreateKey(folder_);
    return ReadKey(path);
  });
}

std::vector<std::uint8_t> KeyFileProtector::Protect(std::span<const std::uint8_t> plain) {
  // Runs before any OpenSSL call in this method.
  InitCrypto();
  const SecretBytes key = LoadKey(true);
  // Sized up front for nonce, text and tag: an 8-byte password gives 36 bytes.
  std::vector<std::uint8_t> sealed(kNonceBytes + plain.size() + kTagBytes);
  // A fresh random nonce per call makes two sealings of the same text differ.
  if (RAND_bytes(sealed.data(), kNonceBytes) != 1) ThrowOpenSsl("RAND_bytes");
  OpenSslPtr<EVP_CIPHER_CTX> ctx(NewCipher());
  int length = 0;
  // The IV is read straight from the nonce just written to the buffer's first 12 bytes.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), sealed.data()) != 1) {
    ThrowOpenSsl("EVP_EncryptInit_ex");
  }
  // The first update, with a null output, passes the additional data; the second writes ciphertext
  // right after the nonce, as long as the plain text since GCM adds no padding.
  if (EVP_EncryptUpdate(ctx.get(), nullptr, &length, Aad(),
                        static_cast<int>(kSealingEntropy.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), sealed.data() + kNonceBytes, &length, plain.data(),
                        static_cast<int>(plain.size())) != 1) {
    ThrowOpenSsl("EVP_EncryptUpdate");
  }
  // Final is placed after the `length` bytes the update wrote.
  if (EVP_EncryptFinal_ex(ctx.get(), sealed.data() + kNonceBytes + length, &length) != 1) {
    ThrowOpenSsl("EVP_EncryptFinal_ex");
  }
  // The tag is fetched into the last 16 bytes, at nonce size plus text size.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes,
                          sealed.data() + kNonceBytes + plain.size()) != 1) {
    ThrowOpenSsl("EVP_CIPHER_CTX_ctrl");
  }
  return sealed;
}

SecretBytes KeyFileProtector::Unprotect(std::span<const std::uint8_t> sealed) {
  InitCrypto();
  // Too short to be sealed data: damaged, as a failed tag check would say.
  if (sealed.size() < kNonceBytes + kTagBytes) ThrowCallFailed("EVP_DecryptFinal_ex", EBADMSG);
  // LoadKey(false): opening without a key fails with the open error instead of making a new key.
  const SecretBytes key = LoadKey(false);
  // For a 30-byte sealed buffer this is 30 - 12 - 16 = 2 text bytes.
  const std::size_t text_bytes = sealed.size() - kNonceBytes - kTagBytes;
  SecretBytes plain(text_bytes);
  OpenSslPtr<EVP_CIPHER_CTX> ctx(NewCipher());
  int length = 0;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), sealed.data()) != 1) {
    ThrowOpenSsl("EVP_DecryptInit_ex");
  }
  // The additional data must match what Protect fed, or the final check fails.
  if (EVP_DecryptUpdate(ctx.get(), nullptr, &length, Aad(),
                        static_cast<int>(kSealingEntropy.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), plain.data(), &length, sealed.data() + kNonceBytes,
                        static_cast<int>(text_bytes)) != 1) {
    ThrowOpenSsl("EVP_DecryptUpdate");
  }
  // The tag is only read by OpenSSL; the cast drops a const that its interface lacks.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes,
                          const_cast<std::uint8_t*>(sealed.data() + kNonceBytes + text_bytes)) !=
      1) {
    ThrowOpenSsl("EVP_CIPHER_CTX_ctrl");
  }
  // A wrong key or changed bytes fail here; `plain` is wiped on the way out.
  if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + length, &length) != 1) {
    // Clears the queue so the tag failure leaves no stale error, then reports EBADMSG exactly as
    // the length check does.
    ERR_clear_error();
    ThrowCallFailed("EVP_DecryptFinal_ex", EBADMSG);
  }
  return plain;
}

}  // namespace kova::gate
