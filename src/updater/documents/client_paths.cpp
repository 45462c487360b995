/*
 * Turns client-relative paths into full paths under a normalised root and refuses any that land
 * outside it, using a text-only prefix test. LinkedAncestor then asks the filesystem about each
 * folder from the root inward. The read helpers do bounded reads: ReadRange returns exactly the
 * requested span or nothing. ReadCapped reads a whole file and refuses one beyond a cap or one
 * that grows during the read.
 */
#include "updater/documents/client_paths.h"

#include <algorithm>
#include <span>
#include <vector>

#include "base/errors.h"
#include "base/files.h"
#include "base/path_text.h"
#include "updater/documents/updater_errors.h"

namespace kova::updater {
namespace {

using Path = std::filesystem::path;
using NativeString = Path::string_type;

bool StartsWithFolder(const NativeString& full, const NativeString& root) {
  NativeString prefix = root;
  // The separator is appended so that a sibling sharing the root's text, such as /x/client2
  // against /x/client, does not match.
  if (prefix.empty() || prefix.back() != Path::preferred_separator) {
    prefix.push_back(Path::preferred_separator);
  }
  // A path no longer than the prefix is the root itself, with or without a trailing separator, and
  // is not strictly inside it.
  if (full.size() <= prefix.size()) return false;
  if constexpr (Path::preferred_separator == '\\') {
    // Windows folders compare without regard to case.
    auto fold = [](auto c) { return c >= 'A' && c <= 'Z' ? decltype(c)(c - 'A' + 'a') : c; };
    return std::equal(prefix.begin(), prefix.end(), full.begin(),
                      [&](auto a, auto b) { return fold(a) == fold(b); });
  }
  return full.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

ClientPaths::ClientPaths(const Path& root)
    : root_(std::filesystem::absolute(root).lexically_normal()) {
  // Normalising /x/client/ leaves an empty filename; dropping it gives /x/client, so the prefix
  // test adds exactly one separator. A filesystem root is kept as it is.
  if (!root_.has_filename() && root_ != root_.root_path()) root_ = root_.parent_path();
}

ClientPaths::Path ClientPaths::Resolve(std::string_view client_path) const {
  std::string native(client_path);
  std::replace(native.begin(), native.end(), '/', static_cast<char>(Path::preferred_separator));
  // After "/" becomes the native separator, lexically_normal collapses "..", so a/../../x lands
  // beside the root and is refused. An absolute client path replaces root_ in the join and fails
  // the same test.
  const Path full = (root_ / PathFromUtf8(native)).lexically_normal();
  // Only the text is checked here; a link inside the root may still lead elsewhere, which
  // LinkedAncestor reports.
  if (!StartsWithFolder(full.native(), root_.native())) {
    throw RefusedException(std::string(client_path) + ": resolves outside the client folder");
  }
  return full;
}

std::optional<ClientPaths::Path> ClientPaths::LinkedAncestor(const Path& full) const {
  std::vector<Path> folders;  // innermost first
  // The walk starts at the file's parent, so a link that is the file itself is not counted. It
  // stops before the root, which is never strictly inside itself.
  for (Path folder = full.parent_path();
       StartsWithFolder(folder.native(), root_.native()) && folder != folder.parent_path();
       folder = folder.parent_path()) {
    folders.push_back(folder);
  }
  // Going outermost first makes the first link found the outermost one; a missing folder ends the
  // walk, because nothing below it can exist.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    switch (FolderKindOf(*it)) {
      case FolderKind::kMissing:
        return std::nullopt;
      case FolderKind::kLink:
        return *it;
      case FolderKind::kPlain:
        break;
    }
  }
  return std::nullopt;
}

namespace {

template <class Buffer>
std::optional<Buffer> ReadRangeAs(const ClientPaths::Path& full, std::uint64_t offset,
                                  std::uint64_t length, files::Share share) {
  try {
    files::File file =
        files::File::Open(full, files::Access::kRead, files::Disposition::kOpenExisting, share);
    const std::uint64_t size = file.Size();
    // This test cannot wrap: an offset past the end fails the first test, and length is compared
    // with the bytes left instead of computing offset + length.
    if (offset > size || length > size - offset) return std::nullopt;
    Buffer bytes(static_cast<std::size_t>(length), 0);
    file.ReadAt(offset, std::as_writable_bytes(std::span(bytes.data(), bytes.size())));
    return bytes;
  } catch (const IOException&) {
    return std::nullopt;
  } catch (const UnauthorizedAccessException&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> ClientPaths::ReadRange(const Path& full, std::uint64_t offset,
                                                  std::uint64_t length, files::Share share) {
  return ReadRangeAs<std::string>(full, offset, length, share);
}

std::optional<std::vector<std::uint8_t>> ClientPaths::ReadRangeBytes(const Path& full,
                                                                     std::uint64_t offset,
                                                                     std::uint64_t length,
                                                                     files::Share share) {
  return ReadRangeAs<std::vector<std::uint8_t>>(full, offset, length, share);
}

std::string ClientPaths::ReadCapped(const Path& path, std::uint64_t cap, std::string_view what) {
  const std::string prefix(what);
  files::File file;
  try {
    file = files::File::Open(path, files::Access::kRead, files::Disposition::kOpenExisting,
                             files::Share::kRead);
  } catch (const IOException& e) {
    // Only a missing file or folder becomes a refusal; any other open failure is rethrown
    // unchanged.
    if (e.Kind() != IoError::kNotFound && e.Kind() != IoError::kPathNotFound) throw;
    throw RefusedException(prefix + ": missing (" + Utf8Of(path) + ")");
  }
  // The byte beyond min(size, cap) detects an over-cap file: "12345" with a cap of 4 gets a 5-byte
  // buffer, fills it, and is refused because 5 > 4.
  const std::uint64_t buffer_size = std::min(file.Size(), cap) + 1;
  std::string bytes(static_cast<std::size_t>(buffer_size), '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const std::size_t n =
        file.Read(std::as_writable_bytes(std::span(bytes.data() + filled, bytes.size() - filled)));
    // A zero-byte read is the end of the file; a file that shrank just gives fewer bytes.
    if (n == 0) break;
    filled += n;
  }
  if (filled > cap) {
    throw RefusedException(prefix + ": larger than " + std::to_string(cap) + " bytes");
  }
  if (filled == bytes.size()) {  // it grew after its length was taken
    std::byte extra[1];
    // Any byte read past the full buffer means the file is still longer than it was when its size
    // was taken.
    if (file.Read(extra) != 0) throw RefusedException(prefix + ": grew while it was read");
  }
  bytes.resize(filled);
  return bytes;
}

FolderKind FolderKindOf(const std::filesystem::path& path) {
  std::optional<files::EntryInfo> info;
  try {
    info = files::StatNoFollow(path);
  } catch (const Exception&) {
    // Unreadable counts as missing: nothing is written through it either way.
  }
  if (!info) return FolderKind::kMissing;
  // Links are not followed, so a link reports as itself and not as its target.
  return info->type == files::EntryType::kLink ? FolderKind::kLink : FolderKind::kPlain;
}

}  // namespace kova::updater
