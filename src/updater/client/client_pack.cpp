/*
 * Indexes a player's zip once at open and serves each release file from it as a stream of verified
 * chunks. Open normalises every entry name, marks names that occur twice, works out a common top
 * folder, then closes the archive. Read reopens the archive and hands the entry to a PackReader,
 * which owns both and frees them.
 */
#include "updater/client/client_pack.h"

#include <zip.h>

#include <stdexcept>

#include "base/crypto/crypto.h"
#include "updater/client/zip_source.h"
#include "updater/documents/lock_rule.h"

namespace kova::updater {
namespace {

std::string PathText(const std::filesystem::path& path) {
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The archive, opened read-only; the error's message on failure.
zip_t* OpenArchive(const std::filesystem::path& path, std::string& message) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = OpenZipSource(path, &error);
  zip_t* archive = nullptr;
  if (source != nullptr) {
    archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    // zip_open_from_source leaves the source with the caller on failure, so it is freed here.
    if (archive == nullptr) zip_source_free(source);
  }
  if (archive == nullptr) message = zip_error_strerror(&error);
  zip_error_fini(&error);
  return archive;
}

// "maps/a.unr" gives "maps/", and a name without a slash gives an empty string.
std::string TopFolder(const std::string& name) {
  const auto slash = name.find('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

}  // namespace

// The entry is closed before its archive is discarded.
PackReader::~PackReader() {
  if (entry_ != nullptr) zip_fclose(entry_);
  if (archive_ != nullptr) zip_discard(archive_);
}

std::optional<std::vector<std::uint8_t>> PackReader::Next(const ChunkEntry& chunk) {
  if (broken_) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(chunk.raw_size));
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const zip_int64_t n = zip_fread(entry_, bytes.data() + filled, bytes.size() - filled);
    // A short stream or a read error breaks the reader, since its position in the entry is then
    // lost.
    if (n <= 0) {
      broken_ = true;
      return std::nullopt;
    }
    filled += static_cast<std::size_t>(n);
  }
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (Sha256Hex(view) != chunk.raw_sha256) return std::nullopt;
  return bytes;
}

// Example: .\./Maps\A.UNR becomes maps/a.unr.
std::string ClientPack::Normalise(std::string_view name) {
  std::string text(name);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  std::size_t start = 0;
  while (text.size() - start > 1 && text.compare(start, 2, "./") == 0) start += 2;
  return LockRule::AsciiFold(std::string_view(text).substr(start));
}

std::optional<ClientPack> ClientPack::Open(const Path& path, std::string& problem) {
  std::string message;
  zip_t* archive = OpenArchive(path, message);
  if (archive == nullptr) {
    problem = "the pack " + PathText(path) + " cannot be read as a zip: " + message;
    return std::nullopt;
  }
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  // A pack with more entries than this is refused before any name is read.
  if (count > kMaxEntries) {
    zip_discard(archive);
    problem = "the pack " + PathText(path) + " holds " + std::to_string(count) +
              " entries, more than a client could";
    return std::nullopt;
  }
  ClientPack pack;
  pack.path_ = path;
  std::optional<std::string> root;
  bool spoiled = false;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* stored = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
    if (stored == nullptr) continue;
    const std::string name = Normalise(stored);
    // Empty names and folder entries take no part in the index or the root.
    if (name.empty() || name.back() == '/') continue;
    const std::string top = TopFolder(name);
    if (!root) root = top;
    // A file at the top level or under a second top folder leaves no common root.
    if (top.empty() || top != *root) spoiled = true;
    auto [it, added] = pack.index_.try_emplace(name, stored);
    // A normalised name seen twice keeps no stored name, so Find answers none for it rather than
    // choose one.
    if (!added) it->second.reset();
  }
  zip_discard(archive);
  if (root && !spoiled) pack.root_ = *root;
  return pack;
}

std::optional<std::string> ClientPack::Find(std::string_view release_path) const {
  const std::string folded = LockRule::AsciiFold(release_path);
  auto it = index_.find(folded);
  // A miss is tried again under the common root, so maps/a.unr is served by client/maps/a.unr when
  // every file lies under client/.
  if (it == index_.end() && !root_.empty()) it = index_.find(root_ + folded);
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

std::unique_ptr<PackReader> ClientPack::Read(std::string_view release_path) const {
  const auto stored = Find(release_path);
  if (!stored) return nullptr;
  std::string message;
  zip_t* archive = OpenArchive(path_, message);
  if (archive == nullptr) return nullptr;
  // The entry is located again by its stored name in the freshly opened archive.
  const zip_int64_t index = zip_name_locate(archive, stored->c_str(), 0);
  zip_file_t* entry =
      index < 0 ? nullptr : zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
  if (entry == nullptr) {
    zip_discard(archive);
    return nullptr;
  }
  return std::make_unique<PackReader>(archive, entry);
}

}  // namespace kova::updater
