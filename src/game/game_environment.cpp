/*
 * Builds the game's process environment and command line, and takes apart the blocks and lines
 * those use. Read measures a native UTF-16 block, turns it into UTF-8 and hands it to Parse, which
 * splits it into name and value pairs. Block does the reverse for the game: it checks each pair,
 * drops duplicates ignoring case, forces __COMPAT_LAYER=RunAsInvoker and writes the sorted
 * entries. CommandLine quotes the program path, and SplitCommandLine splits a line as the Windows
 * runtime would. The launcher's own checks all throw GameEnvironmentException with
 * kInvalidParameter.
 */
#include "game/game_environment.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <map>

#include "base/text.h"

namespace kova::game {
namespace {

constexpr std::string_view kCompatLayer = "__COMPAT_LAYER";
constexpr std::string_view kRunAsInvoker = "RunAsInvoker";

// Names compared as Windows compares variable names: UTF-16 units, each upper-cased alone.
std::u16string UpperUnits(std::string_view name) {
  std::u16string units = text::Utf8ToUtf16(name);
  for (char16_t& unit : units) unit = static_cast<char16_t>(u_toupper(unit));
  return units;
}

[[noreturn]] void ThrowInvalid(std::string message) {
  throw GameEnvironmentException(GameEnvironment::kInvalidParameter, std::move(message));
}

}  // namespace

std::vector<EnvironmentVariable> GameEnvironment::Parse(std::string_view block) {
  std::vector<EnvironmentVariable> variables;
  std::size_t at = 0;
  // An empty entry (a NUL where a name would start) ends the block, and anything after it is
  // ignored: "B=\0\0ignored=1\0" stops after B.
  while (at < block.size() && block[at] != '\0') {
    const std::size_t end = block.find('\0', at);
    if (end == std::string_view::npos) ThrowInvalid("an entry with no NUL");
    const std::string_view entry = block.substr(at, end - at);
    // Searching from the second character lets a name begin with "=".
    const std::size_t equals = entry.find('=', 1);
    // Both "A" and "=" are refused here, because neither has an "=" after its first character.
    if (equals == std::string_view::npos) ThrowInvalid("an entry with no name");
    variables.emplace_back(std::string(entry.substr(0, equals)),
                           std::string(entry.substr(equals + 1)));
    at = end + 1;
  }
  return variables;
}

std::vector<EnvironmentVariable> GameEnvironment::Read(const char16_t* block) {
  std::size_t at = 0;
  for (;;) {
    // `at` counts every character read so far, each entry's NUL included. For "A=" plus
    // kMaxCharacters-3 "x" and a NUL, `at` is exactly kMaxCharacters, so the block passes; one
    // more "x" makes it kMaxCharacters+1, and the block is refused.
    if (at > kMaxCharacters) {
      ThrowInvalid("the user's environment is larger than " + std::to_string(kMaxCharacters) +
                   " characters");
    }
    const std::size_t length = std::char_traits<char16_t>::length(block + at);
    if (length == 0) break;
    at += length + 1;
  }
  // The view stops before the closing empty entry, so its NUL is added back to give Parse the end
  // of the block.
  std::string text = text::Utf16ToUtf8(std::u16string_view(block, at));
  text += '\0';
  return Parse(text);
}

std::string GameEnvironment::Block(const std::vector<EnvironmentVariable>& variables) {
  // Keys are upper-cased UTF-16 names, so the map both merges names that differ only in case and
  // orders them by code unit. "_" (0x5F) sorts after the capitals but before "Ä" (0xC4).
  std::map<std::u16string, const EnvironmentVariable*> sorted;
  const std::u16string compat = UpperUnits(kCompatLayer);
  for (const EnvironmentVariable& variable : variables) {
    const auto& [name, value] = variable;
    // Per-drive folder entries are dropped before any check, so their "=" never counts as an
    // error.
    if (name.starts_with('=')) continue;
    if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos ||
        value.find('\0') != std::string::npos) {
      ThrowInvalid("a variable that cannot be written as one entry");
    }
    std::u16string key = UpperUnits(name);
    // The player's own __COMPAT_LAYER is dropped in any letter case, so only the forced value
    // below is written.
    if (key == compat) continue;
    sorted.emplace(std::move(key), &variable);  // the first of equal names stays
  }
  const EnvironmentVariable invoker{std::string(kCompatLayer), std::string(kRunAsInvoker)};
  // No key equal to `compat` was ever inserted, so this emplace always adds the entry. `invoker`
  // lives until the block is written below.
  sorted.emplace(compat, &invoker);

  std::string block;
  for (const auto& [key, variable] : sorted) {
    block += variable->first;
    block += '=';
    block += variable->second;
    block += '\0';
  }
  block += '\0';
  // The size is measured in UTF-16 units over the whole written block, both closing NULs included.
  if (text::Utf16Length(block) > kMaxCharacters) {
    ThrowInvalid("the environment is larger than " + std::to_string(kMaxCharacters) +
                 " characters");
  }
  return block;
}

std::string GameEnvironment::CommandLine(std::string_view program, std::string_view arguments) {
  if (program.find('"') != std::string_view::npos) {
    throw ArgumentException("a path with a quote (parameter 'file')");
  }
  std::string line = "\"";
  line += program;
  // The blank is written even when `arguments` is empty, and the arguments are added without any
  // quoting.
  line += "\" ";
  line += arguments;
  return line;
}

std::vector<std::string> GameEnvironment::SplitCommandLine(std::string_view line) {
  std::vector<std::string> arguments;
  std::size_t at = 0;
  // The program name: up to the closing quote, or up to a blank; no escapes.
  std::string program;
  if (at < line.size() && line[at] == '"') {
    const std::size_t close = line.find('"', at + 1);
    // An unclosed quote takes the rest of the line as the program name.
    program = line.substr(at + 1, close == std::string_view::npos ? line.npos : close - at - 1);
    at = close == std::string_view::npos ? line.size() : close + 1;
  } else {
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') program += line[at++];
  }
  arguments.push_back(std::move(program));

  for (;;) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (at >= line.size()) break;
    std::string argument;
    bool quoted = false;
    while (at < line.size()) {
      const char c = line[at];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        std::size_t slashes = 0;
        while (at < line.size() && line[at] == '\\') ++slashes, ++at;
        if (at < line.size() && line[at] == '"') {
          // 2n backslashes and a quote: n backslashes, and the quote opens or closes;
          // 2n+1: n backslashes and a literal quote.
          argument.append(slashes / 2, '\\');
          // With an even count the quote is not consumed, so the quote branch below opens or
          // closes quoting with it.
          if (slashes % 2 == 1) {
            argument += '"';
            ++at;
          }
        } else {
          // Backslashes that are not followed by a quote are kept as they are: "a\\b" gives two
          // backslashes.
          argument.append(slashes, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && at + 1 < line.size() && line[at + 1] == '"') {
          argument += '"';  // "" inside quotes is a literal quote
          at += 2;
          continue;
        }
        quoted = !quoted;
        ++at;
        continue;
      }
      argument += c;
      ++at;
    }
    // An argument is pushed even when it is empty, as the pair of quotes in p "" x gives.
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

}  // namespace kova::game
