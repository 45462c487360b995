/*
 * Turns fully qualified paths into the full form the system would make, in either platform's form,
 * so that Windows path rules can be checked on any host. FullPath unifies the separators, splits
 * off the root with RootLength, then resolves the segments and joins them again. TrimmedFullPath
 * and SameFolder build on FullPath, and RootOf reuses RootLength on a path that is already full.
 */
#include "core/folder_path.h"

#include <vector>

#include "base/text.h"
#include "core/program.h"

namespace kova::core::folder_path {
namespace {

char SeparatorOf(PathForm form) { return form == PathForm::kWindows ? '\\' : '/'; }

// On Windows the separator set is winpath's; on POSIX only '/' counts, so a backslash stays part
// of a name there.
bool IsSeparator(char c, PathForm form) {
  return form == PathForm::kWindows ? winpath::IsSeparator(c) : c == '/';
}

// The length of the root at the start of a fully qualified path with unified separators.
std::size_t RootLength(std::string_view path, PathForm form) {
  if (form == PathForm::kPosix) return path.starts_with('/') ? 1 : 0;
  // Expects separators already unified, so only the backslash is tested; "C:" without a separator
  // has no root here.
  if (path.size() >= 3 && path[1] == ':' && path[2] == '\\') return 3;
  if (!path.starts_with("\\\\")) return 0;
  // "\\server\share", or "\\.\device": two names after the leading pair.
  std::size_t end = 2;
  // Each pass skips a run of separators, then one name: "\\server\share\a" gives 14, and doubled
  // separators inside the root are counted in and collapsed later.
  for (int names = 0; names < 2; ++names) {
    while (end < path.size() && path[end] == '\\') ++end;
    while (end < path.size() && path[end] != '\\') ++end;
  }
  return end;
}

// Both kinds are dropped whatever the form, so a bare root trims too: "C:\" becomes "C:" and "/"
// becomes "".
std::string TrimSeparators(std::string text) {
  while (!text.empty() && (text.back() == '\\' || text.back() == '/')) text.pop_back();
  return text;
}

}  // namespace

bool IsFullyQualified(std::string_view path, PathForm form) {
  return form == PathForm::kWindows ? winpath::IsFullyQualified(path) : path.starts_with('/');
}

bool StartsWithIgnoreAsciiCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         text::EqualsIgnoreAsciiCase(text.substr(0, prefix.size()), prefix);
}

std::optional<std::string> FullPath(std::string_view path, PathForm form) {
  if (!IsFullyQualified(path, form)) return std::nullopt;
  const char separator = SeparatorOf(form);
  std::string unified(path);
  // The extended-length forms name the same folders as the plain ones, and the rules must see
  // them as such ("\\?\C:\Windows" and "\\.\C:\Windows" are the Windows folder).
  if (form == PathForm::kWindows) {
    if (StartsWithIgnoreAsciiCase(unified, "\\\\?\\UNC\\")) {
      // substr(8) drops "\\?\UNC\", so "\\?\UNC\srv\sh" becomes "\\srv\sh"; a "\\?\" or "\\.\"
      // prefix before anything but a fully qualified path is kept as it is.
      unified = "\\\\" + unified.substr(8);
    } else if ((unified.starts_with("\\\\?\\") || unified.starts_with("\\\\.\\")) &&
               winpath::IsFullyQualified(unified.substr(4))) {
      unified = unified.substr(4);
    }
  }
  for (char& c : unified) {
    if (IsSeparator(c, form)) c = separator;
  }
  const std::size_t root_length = RootLength(unified, form);
  std::string root = unified.substr(0, root_length);
  // "\\server\\share" keeps one separator between its names.
  if (form == PathForm::kWindows && root.starts_with("\\\\")) {
    std::string collapsed = "\\\\";
    for (std::size_t i = 2; i < root.size(); ++i) {
      if (root[i] == '\\' && collapsed.back() == '\\') continue;
      collapsed += root[i];
    }
    root = collapsed;
  }
  const std::string_view rest = std::string_view(unified).substr(root_length);
  // The closing separator is noted before the split drops the empty last segment, and it is put
  // back only when segments remain.
  bool closing_separator = !rest.empty() && rest.back() == separator;

  std::vector<std::string> segments;
  std::size_t start = 0;
  // The `<=` makes the text after the last separator a segment too, even when it is empty;
  // skipping empty and "." segments is what collapses runs.
  while (start <= rest.size()) {
    std::size_t end = rest.find(separator, start);
    if (end == std::string_view::npos) end = rest.size();
    std::string segment(rest.substr(start, end - start));
    const bool last = end == rest.size();
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      // A ".." at the root is dropped, so "C:\..\..\a" gives "C:\a".
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    if (form == PathForm::kWindows) {
      // The last segment loses trailing periods and blanks ("b. ." becomes "b"); one made only of
      // them, as "...", vanishes and leaves a closing separator, so "C:\a\..." gives "C:\a\".
      if (last && !closing_separator) {
        while (!segment.empty() && (segment.back() == '.' || segment.back() == ' ')) {
          segment.pop_back();
        }
        if (segment.empty()) {
          closing_separator = true;
          continue;
        }
      } else if (segment.back() == '.' && segment.find_first_not_of('.') != std::string::npos) {
        segment.pop_back();
      }
    }
    segments.push_back(std::move(segment));
  }

  std::string full = root;
  // Drive and POSIX roots end in a separator already; a UNC root needs one before its first
  // segment.
  if (!full.empty() && full.back() != separator && !segments.empty()) full += separator;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) full += separator;
    full += segments[i];
  }
  // With no segments nothing is added, so "\\srv\sh\" becomes "\\srv\sh" while "C:\" keeps its own
  // separator.
  if (closing_separator && !segments.empty()) full += separator;
  return full;
}

std::optional<std::string> TrimmedFullPath(std::string_view path, PathForm form) {
  std::optional<std::string> full = FullPath(path, form);
  if (!full) return std::nullopt;
  return TrimSeparators(std::move(*full));
}

std::string RootOf(std::string_view full, PathForm form) {
  return std::string(full.substr(0, RootLength(full, form)));
}

bool SameFolder(std::string_view a, std::string_view b, PathForm form) {
  const std::optional<std::string> full_a = TrimmedFullPath(a, form);
  const std::optional<std::string> full_b = TrimmedFullPath(b, form);
  // Case is ignored in both forms, and a path that cannot be made full matches nothing, not even
  // itself.
  return full_a && full_b && text::EqualsIgnoreAsciiCase(*full_a, *full_b);
}

}  // namespace kova::core::folder_path
