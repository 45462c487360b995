/*
 * Decides whether a path is locked. The path must name exactly one file directly under "system" or
 * "l2text", in any ASCII case and with either slash. ".log" files, the manifest's junk names and
 * player files are excluded.
 */
#include "updater/documents/lock_rule.h"

#include <algorithm>

#include "updater/documents/manifest.h"

namespace kova::updater {

// Lowers only ASCII A to Z; every other byte, including UTF-8, is kept unchanged.
std::string LockRule::AsciiFold(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool LockRule::IsLocked(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  const std::size_t slash = p.find('/');
  // Needs a folder part: "name" and "/name" are not locked.
  if (slash == std::string::npos || slash == 0) return false;
  // A second slash means a deeper path, which is never locked; "system/" with nothing after it
  // falls to the empty-name check.
  if (p.find('/', slash + 1) != std::string::npos) return false;
  const std::string top = AsciiFold(std::string_view(p).substr(0, slash));
  const std::string name = AsciiFold(std::string_view(p).substr(slash + 1));
  if ((top != "system" && top != "l2text") || name.empty()) return false;
  // Tested after folding, so ".LOG" is excluded as well.
  if (name.ends_with(".log")) return false;
  if (std::find(KovaManifest::kJunkNames.begin(), KovaManifest::kJunkNames.end(), name) !=
      KovaManifest::kJunkNames.end()) {
    return false;
  }
  // The player-file test is made on the name placed under "system/", whichever top folder it came
  // from.
  return !KovaManifest::IsPlayerFilePath("system/" + name);
}

}  // namespace kova::updater
