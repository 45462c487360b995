/*
 * Maps slash-separated client paths into a fixed root folder and reads files under it. The root is
 * made absolute and normalised once. Resolve joins and normalises a path and refuses any result
 * that is not strictly below the root. LinkedAncestor checks the folders between the root and a
 * resolved path, outermost first. ReadRange reads an exact byte range, and ReadCapped reads a
 * whole file up to a size cap.
 */
#include "updater/client_paths.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <vector>

#include "base/errors.h"
#include "updater/updater_errors.h"

namespace kova::updater {
namespace {

using Path = std::filesystem::path;
using NativeString = Path::string_type;

std::string Utf8Of(const Path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

Path PathFromUtf8(std::string_view utf8) {
  return Path(std::u8string(utf8.begin(), utf8.end()));
}

// Root /g becomes prefix "/g/": /g/a matches, /gamedata/x does not, and /g itself is rejected
// because full must be longer than the prefix.
bool StartsWithFolder(const NativeString& full, const NativeString& root) {
  NativeString prefix = root;
  if (prefix.empty() || prefix.back() != Path::preferred_separator) {
    prefix.push_back(Path::preferred_separator);
  }
  if (full.size() <= prefix.size()) return false;
#ifdef _WIN32
  // Windows folders compare without regard to case.
  auto fold = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? wchar_t(c - L'A' + L'a') : c; };
  return std::equal(prefix.begin(), prefix.end(), full.begin(),
                    [&](wchar_t a, wchar_t b) { return fold(a) == fold(b); });
#else
  return full.compare(0, prefix.size(), prefix) == 0;
#endif
}

}  // namespace

ClientPaths::ClientPaths(const Path& root) : root_(std::filesystem::absolute(root).lexically_normal()) {
  // "/g/client/" has an empty filename and becomes /g/client, while a bare filesystem root stays
  // as it is.
  if (!root_.has_filename() && root_ != root_.root_path()) root_ = root_.parent_path();
}

ClientPaths::Path ClientPaths::Resolve(std::string_view client_path) const {
  std::string native(client_path);
  std::replace(native.begin(), native.end(), '/', static_cast<char>(Path::preferred_separator));
  // lexically_normal collapses ".." before the containment check: with root /g, "a/../../x"
  // becomes /x and is refused.
  const Path full = (root_ / PathFromUtf8(native)).lexically_normal();
  if (!StartsWithFolder(full.native(), root_.native())) {
    throw RefusedException(std::string(client_path) + ": resolves outside the client folder");
  }
  return full;
}

std::optional<ClientPaths::Path> ClientPaths::LinkedAncestor(const Path& full) const {
  // Collects folders while they lie strictly below the root, so the root itself is never examined.
  std::vector<Path> folders;  // innermost first
  for (Path folder = full.parent_path();
       StartsWithFolder(folder.native(), root_.native()) && folder != folder.parent_path();
       folder = folder.parent_path()) {
    folders.push_back(folder);
  }
  // Walks outermost first: for /g/a/b/f it checks /g/a, then /g/a/b; a missing folder ends the
  // search with no link found.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    switch (FolderKindOf(*it)) {
      case FolderKind::kMissing: return std::nullopt;
      case FolderKind::kLink: return *it;
      case FolderKind::kPlain: break;
    }
  }
  return std::nullopt;
}

// The share mode takes effect once reads go through the file seam; a stream shares freely.
std::optional<std::string> ClientPaths::ReadRange(const Path& full, std::uint64_t offset,
                                                  std::uint64_t length, files::Share) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(full, ec);
  // The check avoids the sum offset + length: with size 10, offset 8 and length 3, 3 > 2 gives
  // nullopt.
  if (ec || offset > size || length > size - offset) return std::nullopt;
  std::ifstream in(full, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(static_cast<std::streamoff>(offset));
  std::string bytes(static_cast<std::size_t>(length), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(length));
  // A short read gives nullopt rather than partial bytes.
  if (!in || static_cast<std::uint64_t>(in.gcount()) != length) return std::nullopt;
  return bytes;
}

std::string ClientPaths::ReadCapped(const Path& path, std::uint64_t cap, std::string_view what) {
  const std::string prefix(what);
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) {
    throw RefusedException(prefix + ": missing (" + Utf8Of(path) + ")");
  }
  if (status.type() == std::filesystem::file_type::directory) {
    ThrowIoError(IoError::kIsADirectory, 0, "open " + Utf8Of(path));
  }
  // errno is cleared so that a stale value is not reported; EIO stands in when the open sets none.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) ThrowErrno(errno != 0 ? errno : EIO, "open " + Utf8Of(path));
  const std::uintmax_t length = std::filesystem::file_size(path, ec);
  // One byte over the cap, or over the stated size, shows an excess: with cap 100, a 150-byte file
  // reads 101 bytes and is refused.
  const std::uint64_t buffer_size = ec ? cap + 1 : std::min<std::uint64_t>(length, cap) + 1;
  std::string bytes(static_cast<std::size_t>(buffer_size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(buffer_size));
  if (in.bad()) ThrowErrno(errno != 0 ? errno : EIO, "read " + Utf8Of(path));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (bytes.size() > cap) {
    throw RefusedException(prefix + ": larger than " + std::to_string(cap) + " bytes");
  }
  // With a stated size of 40 and a file now of 50, the 41-byte buffer fills and bytes remain, so
  // it is refused as grown.
  if (bytes.size() == buffer_size && in.peek() != std::ifstream::traits_type::eof()) {
    throw RefusedException(prefix + ": grew while it was read");
  }
  return bytes;
}

}  // namespace kova::updater
