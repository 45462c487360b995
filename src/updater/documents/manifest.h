// The signed client manifest: the release's files with their tiers and the chunks that rebuild
// them, and the path and tier rules that decide what a release may contain.
//
//   Manifest m = KovaManifest::Parse(bytes);                  // RefusedException on any rule
//   SignedRelease r = SignedRelease::Verify(bytes, sig, roots.ReleaseKeys());
//   if (auto tier = KovaManifest::TierOf("system/l2.exe")) ...  // Tier::Protect
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/documents/chunk_table.h"
#include "updater/documents/public_key.h"

namespace kova::updater {

enum class Tier { Protect = 0, Art = 1, Player = 2 };
std::string_view NameOf(Tier tier);

struct FileEntry {
  std::string path;  // as in the document, '/' separators
  std::int64_t size = 0;
  std::string sha256;
  Tier tier = Tier::Protect;
  std::vector<std::string> chunks;  // chunk ids in file order
};

class Manifest {
 public:
  std::int64_t Version() const noexcept { return version_; }
  const std::optional<std::string>& SourceCommit() const noexcept { return source_commit_; }
  const std::optional<std::string>& Stream() const noexcept { return stream_; }
  const std::vector<FileEntry>& Files() const noexcept { return files_; }
  const ChunkMap& Chunks() const noexcept { return chunks_; }
  std::int64_t ChunkMax() const noexcept { return chunk_max_; }

 private:
  friend class KovaManifest;
  Manifest() = default;
  std::int64_t version_ = 0;
  std::optional<std::string> source_commit_;
  std::optional<std::string> stream_;
  std::vector<FileEntry> files_;
  ChunkMap chunks_;
  std::int64_t chunk_max_ = 0;
};

class KovaManifest {
 public:
  KovaManifest() = delete;

  static constexpr std::size_t kMaxBytes = 67108864;
  static constexpr std::size_t kMaxPathLength = 240;
  static constexpr std::string_view kEmptySha256 =
      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  static constexpr std::array<std::string_view, 3> kJunkNames = {".ds_store", "thumbs.db",
                                                                 "desktop.ini"};

  static Manifest Parse(std::string_view bytes);

  // The release-path rules; none when the path may be listed.
  static std::optional<std::string> PathProblem(std::string_view path);
  // The tier table; none means the path can never be listed.
  static std::optional<Tier> TierOf(std::string_view path);
  static std::string_view TierName(Tier tier);
  // The name, lower-cased, is a desktop junk name.
  static bool IsJunk(std::string_view name);
  static bool IsNeverShipped(std::string_view path);
  // Exactly as passed (callers fold first): one of the player's own files.
  static bool IsPlayerFilePath(std::string_view path);
  // Exactly as passed: a protect or art folder.
  static bool IsTierDir(std::string_view name);
  // Exactly as passed: a player folder.
  static bool IsPlayerDir(std::string_view name);
  static bool IsSafeChar(char32_t c);
};

// A client manifest whose signature verified.
struct SignedRelease {
  static SignedRelease Verify(std::string_view bytes, std::string_view signature,
                              const KeyRing& release_keys);

  Manifest manifest;
  std::string bytes;
  std::string signature;
  std::vector<std::string> key_ids;  // in envelope order
  std::string sha256;                // of bytes: the release's identity
};

}  // namespace kova::updater
