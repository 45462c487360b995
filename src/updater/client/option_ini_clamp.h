// The service's limits on the game's distance and brightness settings in "system/Option.ini":
// Clamp brings a file within them before a start, IsLegal judges a file while the game runs.
// Both work on the file's bytes in memory.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kova::updater {

enum class OptionIniOutcome { Unchanged = 0, Changed = 1, ReplaceWhole = 2 };
std::string_view NameOf(OptionIniOutcome outcome);

struct OptionIniResult {
  std::string bytes;  // the corrected file, only for Changed
  std::vector<std::string> changes;
  OptionIniOutcome outcome = OptionIniOutcome::Unchanged;
};

class OptionIniClamp {
 public:
  OptionIniClamp() = delete;

  struct Line {
    std::string text;    // without its ending
    std::string ending;  // "\r\n", "\r", "\n" or empty for a last line without one
    std::string section;                // folded; empty before the first header
    std::optional<std::string> key;     // trimmed and folded; none unless a key line
    std::string value;                  // trimmed; empty unless a key line
    int equals_at = -1;                 // first "=" in text
    std::optional<std::string> new_value;
    bool deleted = false;
  };

  static constexpr std::array<std::string_view, 4> kRowKeys = {"terrain", "actor", "staticmesh",
                                                               "staticmeshlod"};
  // Rows of the clipping range per terrain preset, in kRowKeys order.
  static constexpr std::array<std::array<double, 4>, 5> kPresets = {{{8, 6, 4, 6},
                                                                     {7, 5.5, 3.5, 5.5},
                                                                     {6, 5, 3, 5},
                                                                     {5, 4.5, 2.5, 4.5},
                                                                     {4, 4, 2, 4}}};
  static constexpr std::array<double, 5> kPawnValues = {3, 2.5, 2, 1.5, 1};

  static OptionIniResult Clamp(std::string_view bytes);
  // The reason names the first line that breaks a rule; empty when the file is legal.
  static bool IsLegal(std::string_view bytes, std::string* reason);
  // None when the bytes are not plain text (tab, CR, LF and 0x20..0x7E only).
  static std::optional<std::vector<Line>> Parse(std::string_view bytes);

  // Whether some preset matches every row (no rows match).
  static bool IsOneRow(const std::vector<Line*>& rows);
  // Keeps an integer within lowest..highest, rewriting the line otherwise; returns the kept value.
  static int FixInt(Line& line, int lowest, int highest, int fallback,
                    std::vector<std::string>& changes);
  // Position of the value among numbers (within 0.0001), or -1.
  static int IndexOf(std::span<const double> numbers, double value);
  static void Rewrite(Line& line, std::string new_value, std::vector<std::string>& changes);

  // The value grammars: a 32-bit integer with an optional sign; a finite decimal number with an
  // optional sign and fraction (no exponent, no blanks).
  static std::optional<int> ParseInt(std::string_view value);
  static std::optional<double> ParseNumber(std::string_view value);
};

}  // namespace kova::updater
