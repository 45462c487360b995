/*
 * Finds the free space of the drive that really holds the game folder, following every folder link
 * on its path and refusing links that lead off local drives. Check keeps a margin free on top of
 * what will be written. The free-space source is a Probe parameter, so FreeBytes is one probe and
 * tests can pass others. FreeBytes turns each failure it catches into none, which Check treats as
 * unknown and lets pass.
 */
#include "updater/state/free_space.h"

#include <vector>

#include "base/errors.h"
#include "base/files.h"
#include "updater/documents/updater_errors.h"

namespace kova::updater {
namespace {

std::string Utf8(const std::filesystem::path& path) {
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

constexpr bool kWindowsPaths = std::filesystem::path::preferred_separator == '\\';

// On Windows, a network share or device form: "\\server\share", "\\?\UNC\..." and the like.
bool IsNetworkOrDevice(const std::filesystem::path& path) {
  if constexpr (!kWindowsPaths) return false;
  const auto& text = path.native();
  // On Windows a local full path starts with a drive letter, so a leading separator marks a share
  // or device form; on other systems nothing counts as one.
  return !text.empty() && (text[0] == '\\' || text[0] == '/');
}

bool StartsWithUnc(const std::filesystem::path& target) {
  const std::string text = Utf8(target);
  return text.size() >= 4 && (text[0] == 'U' || text[0] == 'u') &&
         (text[1] == 'N' || text[1] == 'n') && (text[2] == 'C' || text[2] == 'c') &&
         text[3] == '\\';
}

}  // namespace

std::string FreeSpace::Megabytes(std::int64_t bytes) {
  return std::to_string((bytes + 1'048'575) / 1'048'576);
}

std::filesystem::path FreeSpace::RealPath(const Path& path, int depth) {
  const Path full = std::filesystem::absolute(path).lexically_normal();
  std::vector<Path> parts;
  // Empty parts, which a trailing separator leaves, and "." are dropped so they neither disturb
  // the walk nor appear in the result.
  for (const Path& part : full.relative_path()) {
    if (!part.empty() && part != ".") parts.push_back(part);
  }
  Path walked = full.root_path();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    walked /= parts[i];
    if (!files::IsFolderLink(walked)) continue;
    const auto read = files::ReadLink(walked);
    if (!read) continue;  // no longer a link
    Path target = *read;
    // A relative target is taken from the link's own folder: a link /s/link pointing to "real"
    // becomes /s/real.
    if (target.is_relative()) target = (walked.parent_path() / target).lexically_normal();
    const bool local = (kWindowsPaths ? target.has_root_name() && target.has_root_directory() &&
                                            !IsNetworkOrDevice(target)
                                      : target.is_absolute()) &&
                       !StartsWithUnc(target);
    if (!local) {
      throw IOException(Utf8(full) + ": a link on the way leads to " + Utf8(target) +
                        ", not a local drive");
    }
    // Each link followed adds one level of recursion. A chain of 32 links reaches depth 32 on its
    // plain last folder and passes. A chain of 33 throws at depth 32, naming the last link.
    if (depth >= kMaxLinkDepth) throw IOException(Utf8(full) + ": too many links on the way");
    for (std::size_t j = i + 1; j < parts.size(); ++j) target /= parts[j];
    return RealPath(target, depth + 1);
  }
  return walked;
}

std::optional<std::int64_t> FreeSpace::FreeBytes(const Path& folder) {
  try {
    const Path real = RealPath(folder, 0);
    if (IsNetworkOrDevice(real)) return std::nullopt;
    return static_cast<std::int64_t>(files::FreeBytes(real));
  } catch (const IOException&) {
  } catch (const UnauthorizedAccessException&) {
  } catch (const ArgumentException&) {
  } catch (const NotSupportedException&) {
  } catch (const std::filesystem::filesystem_error&) {
  }
  return std::nullopt;
}

void FreeSpace::Check(std::int64_t bytes, std::string_view what, const Path& client_folder,
                      const Probe& probe) {
  if (bytes < 1) return;
  const auto free = probe(client_folder);
  // Example: 100 MiB plus the 64 MiB margin needs 164 MiB. 164 MiB free passes; one byte less
  // throws, and the message, rounded up, still reads 164 MB.
  if (!free || *free >= bytes + kMargin) return;
  throw NotEnoughSpaceException(std::string(what) + " needs " + Megabytes(bytes + kMargin) +
                                " MB free on the game folder's drive, which has " +
                                Megabytes(*free) + " MB; free some space and start again");
}

}  // namespace kova::updater
