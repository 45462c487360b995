#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/crypto/crypto.h"
#include "base/path_text.h"
#include "core/native_libraries.h"

namespace kova::core {

namespace {

// The lower-case hex SHA-256 of the sealed file's `size` bytes, as they are now mapped; empty
// when they cannot be mapped.
std::string SealedDigest(int fd, std::size_t size) {
  if (size == 0) return Sha256Hex({});
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) return "";
  const std::string sum = Sha256Hex(std::string_view(static_cast<const char*>(mapped), size));
  ::munmap(mapped, size);
  return sum;
}

}  // namespace

// The dynamic loader's search order is fixed at start on POSIX systems.
void NativeLibraries::SystemDllsOnly() noexcept {}

std::string NativeLibraries::FileName(std::string_view name) { return std::string(name) + ".so"; }

std::optional<std::string_view> NativeLibraries::ResourceBytes(std::string_view) {
  return std::nullopt;  // the bytes are linked in and registered by Carry
}

// A file can be rewritten in place by anyone who may write it, even while it is open or mapped,
// so the proven file itself is not what loads: a sealed in-memory copy of the proven bytes is.
NativeLibraries::Loaded NativeLibraries::LoadProven(const Path& target, const files::File&,
                                                    std::string_view bytes,
                                                    const std::string& digest) {
  Loaded loaded;
  const auto fail = [&](const std::string& why) {
    loaded.error = Utf8Of(target.filename()) + " did not load from " + Utf8Of(target) + ": " + why;
    return loaded;
  };
  const int fd = ::memfd_create(Utf8Of(target.filename()).c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return fail(std::string("memfd_create failed: ") + std::strerror(errno));
  // The loader's mapping keeps the copy alive once it is loaded.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return fail(std::string("the copy failed: ") + std::strerror(errno));
    done += static_cast<std::size_t>(wrote);
  }
  if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    return fail(std::string("the copy could not be sealed: ") + std::strerror(errno));
  }
  // What loads is the sealed copy, so the copy is what is proven: its bytes can no longer change.
  const std::string sum = SealedDigest(fd, bytes.size());
  if (sum != digest) {
    return fail("the copy's SHA-256 is " + (sum.empty() ? std::string("unreadable") : sum) +
                ", not the recorded " + digest);
  }
  const std::string fd_path = "/proc/self/fd/" + std::to_string(fd);
  loaded.handle = dlopen(fd_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (loaded.handle == nullptr) {
    const char* why = dlerror();
    return fail(why != nullptr ? why : "unknown error");
  }
  return loaded;
}

void* NativeLibraries::PlatformSymbol(void* handle, const char* symbol) {
  return dlsym(handle, symbol);
}

}  // namespace kova::core
