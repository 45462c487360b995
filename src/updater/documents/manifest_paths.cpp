// The path and tier rules of client manifests.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/text.h"
#include "updater/documents/json_value.h"
#include "updater/documents/manifest.h"

namespace kova::updater {
namespace {

constexpr std::array<std::string_view, 2> kProtectDirs = {"system", "l2text"};
constexpr std::array<std::string_view, 9> kArtDirs = {
    "animations", "forcefeedback", "maps",     "music", "sounds",
    "staticmeshes", "systextures", "textures", "voice"};
constexpr std::array<std::string_view, 6> kPlayerFiles = {
    "system/option.ini",   "system/windowsinfo.ini",      "system/s_info.ini",
    "system/l2compiledshader.bin", "system/chatfilter.ini", "system/running.ini"};
constexpr std::array<std::string_view, 2> kPlayerDirs = {"screenshot", "logs"};
constexpr std::string_view kNeverShipped = "system/running.ini";
constexpr std::string_view kSafePunctuation = " !#$%&'()+,-.;=@[]^_`{}~";

template <std::size_t N>
bool In(const std::array<std::string_view, N>& table, std::string_view s) {
  return std::find(table.begin(), table.end(), s) != table.end();
}

// Culture-independent lower-casing, one code point at a time (simple case mapping). Invalid
// UTF-8 becomes U+FFFD.
std::string InvariantLower(std::string_view text) {
  // Simple case mapping changes no ASCII character but A-Z.
  if (IsAscii(text)) return text::AsciiLower(text);
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) c = 0xFFFD;
    c = u_tolower(c);
    std::uint8_t buffer[U8_MAX_LENGTH];
    std::int32_t n = 0;
    [[maybe_unused]] UBool error = false;  // a code point always fits the buffer
    U8_APPEND(buffer, n, U8_MAX_LENGTH, c, error);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
  }
  return out;
}

bool IsDeviceName(std::string_view stem) {
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::optional<std::string> ComponentProblem(std::string_view component) {
  auto quoted = [&] { return "component '" + std::string(component) + "'"; };
  if (component.empty() || component == "." || component == "..") {
    return "empty, . or .. component";
  }
  // Safe characters are all ASCII, so any byte of a multi-byte character fails here too.
  static const std::array<bool, 256> kSafe = [] {
    std::array<bool, 256> safe{};
    for (char32_t c = 0; c < 0x80; ++c) safe[c] = KovaManifest::IsSafeChar(c);
    return safe;
  }();
  for (char c : component) {
    if (!kSafe[static_cast<unsigned char>(c)]) {
      return quoted() + " has a character outside the safe set";
    }
  }
  if (component.back() == '.' || component.back() == ' ') {
    return quoted() + " ends in a dot or a space";
  }
  // Device names are three or four characters long; lower-casing ASCII keeps the length.
  const std::string_view stem = TrimBlanks(component.substr(0, component.find('.')));
  if ((stem.size() == 3 || stem.size() == 4) && IsDeviceName(text::AsciiLower(stem))) {
    return quoted() + " is a Windows device name";
  }
  if (KovaManifest::IsJunk(component)) return quoted() + " is desktop junk, not client content";
  return std::nullopt;
}

}  // namespace

std::string_view NameOf(Tier tier) {
  switch (tier) {
    case Tier::Protect: return "Protect";
    case Tier::Art: return "Art";
    case Tier::Player: return "Player";
  }
  return "Unknown";
}

std::string_view KovaManifest::TierName(Tier tier) {
  switch (tier) {
    case Tier::Protect: return "protect";
    case Tier::Art: return "art";
    case Tier::Player: return "player";
  }
  return "unknown";
}

bool KovaManifest::IsSafeChar(char32_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return c < 0x80 && kSafePunctuation.find(static_cast<char>(c)) != std::string_view::npos;
}

bool KovaManifest::IsJunk(std::string_view name) {
  // Lower-casing keeps the length of ASCII text, so nearly every name is decided without a copy.
  if (IsAscii(name)) {
    return std::any_of(kJunkNames.begin(), kJunkNames.end(),
                       [&](std::string_view junk) { return text::EqualsIgnoreAsciiCase(name, junk); });
  }
  return In(kJunkNames, InvariantLower(name));
}

bool KovaManifest::IsNeverShipped(std::string_view path) {
  if (path.size() < kNeverShipped.size()) return false;  // lower-casing never shortens it
  if (IsAscii(path)) return text::EqualsIgnoreAsciiCase(path, kNeverShipped);
  return InvariantLower(path) == kNeverShipped;
}

bool KovaManifest::IsPlayerFilePath(std::string_view path) { return In(kPlayerFiles, path); }

bool KovaManifest::IsTierDir(std::string_view name) {
  return In(kProtectDirs, name) || In(kArtDirs, name);
}

bool KovaManifest::IsPlayerDir(std::string_view name) { return In(kPlayerDirs, name); }

std::optional<std::string> KovaManifest::PathProblem(std::string_view path) {
  if (path.empty()) return "empty path";
  // UTF-8 never has fewer bytes than UTF-16 units: only a long path needs counting.
  if (path.size() > kMaxPathLength && text::Utf16Length(path) > kMaxPathLength) {
    return "path longer than 240 characters";
  }
  // One pass: find_first_of would search its set once per character.
  if (path.front() == '/' ||
      std::any_of(path.begin(), path.end(), [](char c) { return c == '\\' || c == ':'; })) {
    return "path is not relative with / separators";
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view component = path.substr(start, slash - start);
    if (auto problem = ComponentProblem(component)) return problem;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::nullopt;
}

namespace {

// The tier table on a path that `equal(part, lower_name)` compares with the table's lower-case
// names as its lower-cased form would.
template <class Equal>
std::optional<Tier> TierOfPath(std::string_view path, Equal equal) {
  auto in = [&](const auto& table, std::string_view s) {
    return std::any_of(table.begin(), table.end(), [&](std::string_view t) { return equal(s, t); });
  };
  const std::size_t slash = path.find('/');
  const std::string_view top = path.substr(0, slash);
  if (in(kPlayerFiles, path)) return Tier::Player;
  if ((slash != std::string_view::npos && in(kPlayerDirs, top)) ||
      (path.size() >= 4 && equal(path.substr(path.size() - 4), ".log"))) {
    return Tier::Player;
  }
  if (slash == std::string_view::npos) return std::nullopt;
  if (in(kProtectDirs, top)) return Tier::Protect;
  if (in(kArtDirs, top)) return Tier::Art;
  return std::nullopt;
}

}  // namespace

std::optional<Tier> KovaManifest::TierOf(std::string_view path) {
  // An ASCII path is compared as lower-cased without building the copy (the table's names are
  // lower-case).
  if (IsAscii(path)) return TierOfPath(path, text::EqualsIgnoreAsciiCase);
  const std::string lower = InvariantLower(path);
  return TierOfPath(std::string_view(lower),
                    [](std::string_view a, std::string_view b) { return a == b; });
}

}  // namespace kova::updater
