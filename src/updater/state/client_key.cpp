#include "updater/state/client_key.h"

#include <unicode/uchar.h>

#include "base/crypto/crypto.h"
#include "base/errors.h"
#include "base/files.h"
#include "base/path_text.h"
#include "base/text.h"

namespace kova::updater {

namespace {

namespace fs = std::filesystem;

// Follows a chain of links at the path's own name to the first entry that is not a link.
fs::path FinalTarget(const fs::path& path) {
  try {
    return files::FollowLinks(path);
  } catch (const Exception&) {
    return path;  // a link that cannot be read keys as itself
  }
}

}  // namespace

std::string UpperInvariant(std::string_view utf8) {
  const std::u16string units = text::Utf8ToUtf16(utf8);
  std::u16string upper;
  upper.reserve(units.size());
  for (std::size_t i = 0; i < units.size();) {
    UChar32 c = units[i];
    std::size_t length = 1;
    if (U16_IS_LEAD(units[i]) && i + 1 < units.size() && U16_IS_TRAIL(units[i + 1])) {
      c = U16_GET_SUPPLEMENTARY(units[i], units[i + 1]);
      length = 2;
    }
    const UChar32 mapped = u_toupper(c);
    if (mapped > 0xFFFF) {
      upper.push_back(static_cast<char16_t>(U16_LEAD(mapped)));
      upper.push_back(static_cast<char16_t>(U16_TRAIL(mapped)));
    } else {
      upper.push_back(static_cast<char16_t>(mapped));
    }
    i += length;
  }
  return text::Utf16ToUtf8(upper);
}

std::string ClientKey(const std::filesystem::path& folder) {
  fs::path full = fs::absolute(folder);
  // "x/" names x itself, not the target of a link at x, to the link test below.
  while (!full.has_filename() && full.has_relative_path()) full = full.parent_path();
  full = FinalTarget(full);
  std::string text = Utf8Of(full);
  while (!text.empty() && (text.back() == '\\' || text.back() == '/')) text.pop_back();
  return Sha256Hex(UpperInvariant(text));
}

}  // namespace kova::updater
