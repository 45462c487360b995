/*
 * Implements the ClientChecker constructor and HashFile. HashFile opens the file for reading with
 * read sharing and hints sequential access. It reads in 1 MiB pieces into a heap buffer and feeds
 * each piece to SHA-256 while summing the bytes read. The result is the lower-case hex digest,
 * that byte count and the write time taken from the open file.
 */
#include "updater/client/client_checker.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>

#include "base/crypto/crypto.h"

namespace kova::updater {

// Platform part: tells the system that the file is read once from start to end.
void AdviseSequential(files::File& file);

namespace {
constexpr std::size_t kReadSize = 1 << 20;
}  // namespace

ClientChecker::ClientChecker(const Path& root, int parallelism)
    : paths_(root), parallelism_(std::max(parallelism, 1)) {}

FileHash ClientChecker::HashFile(const Path& full) {
  auto file = files::File::Open(full, files::Access::kRead, files::Disposition::kOpenExisting,
                                files::Share::kRead);
  AdviseSequential(file);
  FileHash result;
  result.write_ticks = file.Info().last_write_ticks;
  // On the heap because 1 MiB is too large for a stack buffer.
  auto buffer = std::make_unique<std::array<char, kReadSize>>();
  Sha256Hasher hasher;
  while (true) {
    const std::size_t n = file.Read(std::as_writable_bytes(std::span(*buffer)));
    // A read of 0 marks end of file; the size is the bytes actually hashed, not a size reported
    // beforehand.
    if (n == 0) break;
    hasher.Update(std::string_view(buffer->data(), n));
    result.size += static_cast<std::int64_t>(n);
  }
  const Sha256Digest digest = hasher.Finish();
  result.sha256 = LowerHex(std::string_view(reinterpret_cast<const char*>(digest.data()),
                                            digest.size()));
  return result;
}

}  // namespace kova::updater
