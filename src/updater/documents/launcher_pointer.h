// The launcher pointer: the signed document naming the current launcher executable and the
// chunks that rebuild it, signed by the release keys.
//
//   LauncherPointer p = KovaPointer::Verify(bytes, sig, roots.ReleaseKeys());
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/documents/chunk_table.h"
#include "updater/documents/public_key.h"
#include "updater/documents/updater_errors.h"

namespace kova::updater {

class LauncherPointer {
 public:
  std::int64_t Version() const noexcept { return version_; }
  const std::string& Sha256() const noexcept { return sha256_; }
  std::int64_t Size() const noexcept { return size_; }
  std::int64_t ChunkMax() const noexcept { return chunk_max_; }
  const std::optional<std::string>& SourceCommit() const noexcept { return source_commit_; }
  // In the launcher's order; a chunk used twice is listed twice.
  const std::vector<ChunkEntry>& Chunks() const noexcept { return chunks_; }

 private:
  friend class KovaPointer;
  LauncherPointer() = default;
  std::int64_t version_ = 0;
  std::string sha256_;
  std::int64_t size_ = 0;
  std::int64_t chunk_max_ = 0;
  std::optional<std::string> source_commit_;
  std::vector<ChunkEntry> chunks_;
};

class KovaPointer {
 public:
  KovaPointer() = delete;

  static constexpr std::size_t kMaxBytes = 65536;
  static constexpr std::int64_t kMaxLauncherSize = 536870912;

  static LauncherPointer Parse(std::string_view bytes);
  // Signature first, then Parse.
  static LauncherPointer Verify(std::string_view bytes, std::string_view signature,
                                const KeyRing& release_keys);
  // "launcher pointer: <text>".
  static RefusedException Bad(std::string_view text);
};

}  // namespace kova::updater
