/*
 * Turns a POSIX locale name into a culture name by text rules alone: strip codeset and modifier,
 * check the language, then keep the territory only when it is two letters or three digits.
 */
#include <algorithm>
#include <cctype>

#include "base/process_info.h"

namespace kova::process {

namespace {

// isalpha takes an unsigned char value; a plain char above 127 would be negative and outside its
// domain.
bool AllLetters(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isalpha(c) != 0; });
}

}  // namespace

std::string CultureFromLocaleName(std::string_view locale) {
  // language[_territory][.codeset][@modifier]
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale == "C" || locale == "POSIX") return "en-US";
  const std::size_t underscore = locale.find('_');
  const std::string_view language = locale.substr(0, underscore);
  // Two or three letters only: "x" fails, and "../../etc" is cut to empty at its first '.', so
  // both give empty.
  if (language.size() < 2 || language.size() > 3 || !AllLetters(language)) return {};
  std::string culture;
  for (const char c : language) culture += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (underscore == std::string_view::npos) return culture;
  const std::string_view territory = locale.substr(underscore + 1);
  const bool region = territory.size() == 2 && AllLetters(territory);
  const bool m49 = territory.size() == 3 &&
                   std::all_of(territory.begin(), territory.end(),
                               [](unsigned char c) { return std::isdigit(c) != 0; });
  // A territory of any other shape is dropped and the language kept: "en_USA" gives "en".
  if (!region && !m49) return culture;
  culture += '-';
  for (const char c : territory) culture += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return culture;
}

}  // namespace kova::process
