// Helpers shared by the platform implementations of files.h; not part of the seam.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/files.h"
#include "base/text.h"

namespace kova::files::internal {

// The path as UTF-8, for messages.
inline std::string PathText(const Path& path) {
#ifdef _WIN32
  // Replaces unpaired surrogates instead of throwing in the middle of a failure report.
  return text::WideToUtf8(path.native());
#else
  return path.native();
#endif
}

// "<what> <path>", the context part of a failure message.
inline std::string Context(std::string_view what, const Path& path) {
  std::string context(what);
  context += ' ';
  context += PathText(path);
  return context;
}

// Calls the change hook, when one is set (see SetChangeHook). Every primitive that changes what
// is stored calls it first; the functions built over them need not.
void BeforeChange();

// A name for a temporary file beside `target` that no other writer picks: the target's name
// followed by ".tmp-" and random hex digits.
Path TemporarySibling(const Path& target);

// After a create-folder call found the name taken: returns when a folder is there, else throws
// kIsLink for a link and kAlreadyExists for anything else.
void RequireFolder(const Path& path, long native_error);

// Gives the temporary file of an atomic replace the permissions of the file it replaces, so that
// a private file stays private (POSIX mode bits; Windows files inherit the folder's ACL anyway).
void MatchPermissions(File& temporary, const Path& target);

// Whether a Win32 error is the answer of a system or file system that does not know an
// information class or a query of a handle (ERROR_INVALID_FUNCTION, ERROR_NOT_SUPPORTED,
// ERROR_INVALID_PARAMETER, ERROR_CALL_NOT_IMPLEMENTED). The arguments of the calls that ask are
// fixed, so an invalid parameter there is the request refused. Spelled as numbers, so that it
// compiles on every platform.
constexpr bool RefusesRequest(unsigned long error) {
  return error == 1 || error == 50 || error == 87 || error == 120;
}

// Whether a reparse tag marks a name surrogate (a symbolic link, a junction): an entry that
// stands for another name. Other reparse points (compressed, deduplicated or cloud files) stand
// for the file itself and are opened normally.
constexpr bool IsNameSurrogate(std::uint32_t tag) { return (tag & 0x20000000) != 0; }

// The target named by the reparse data of a symbolic link or a junction (what
// FSCTL_GET_REPARSE_POINT returns), as UTF-16; none for any other tag or malformed data. The
// native forms \??\C:\x and \??\UNC\server\share come back as C:\x and \\server\share, and a
// relative symbolic link's target stays relative.
std::optional<std::u16string> ReparseTarget(std::span<const std::byte> data);

}  // namespace kova::files::internal
