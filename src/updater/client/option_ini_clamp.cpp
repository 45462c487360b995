/*
 * Implements the Option.ini limits. Parse splits the bytes into Line records that keep each line's
 * text and ending, along with the section in force, a folded key and a trimmed value. Clamp works
 * in two passes. The first pass fixes the Video integers and gamma, noting the first terrain and
 * pawn clipping settings. The second pass checks ClippingRange: pawn against kPawnValues, unknown
 * keys deleted, and the row keys judged as a group against the preset the terrain setting picks.
 * Write rebuilds the file from the original text, changing only rewritten values and dropping
 * deleted lines. IsLegal instead judges each line alone through KeepsRule and changes nothing.
 */
#include "updater/client/option_ini_clamp.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/text.h"

namespace kova::updater {
namespace {

// Decimal values count as equal within this margin, both against the preset tables and in IndexOf.
constexpr double kTolerance = 0.0001;
// The acceptance bounds sit 0.0001 outside the clamp targets, so 1.20005 passes, while 1.3 is
// pulled back to 1.2.
constexpr double kGammaLow = 0.3999;
constexpr double kGammaHigh = 1.2001;
constexpr double kGammaMin = 0.4;
constexpr double kGammaMax = 1.2;
// Written when a gamma value is not a number at all.
constexpr double kGammaFallback = 0.8;

using Line = OptionIniClamp::Line;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool IsPlainText(std::string_view bytes) {
  for (unsigned char c : bytes) {
    // Tab, CR, LF and printable ASCII only; a NUL or any byte above 0x7E fails.
    if (c != '\t' && c != '\n' && c != '\r' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

// Six decimals, so 4 is written as "4.000000".
std::string FormatNumber(double value) { return text::FormatFixed(value, 6); }

// The fixed spelling for messages, whatever case the header had. Only Video and ClippingRange
// lines are ever labelled.
std::string Label(const Line& line) { return line.section == "video" ? "Video" : "ClippingRange"; }

std::string KeyAsWritten(const Line& line) {
  // The key as typed, in its own case, trimmed, for use in messages.
  return std::string(Trim(std::string_view(line.text).substr(0, line.equals_at)));
}

bool Is(const Line& line, std::string_view section, std::string_view key) {
  return line.key && line.section == section && *line.key == key;
}

int RowIndex(std::string_view key) {
  for (std::size_t i = 0; i < OptionIniClamp::kRowKeys.size(); ++i) {
    if (OptionIniClamp::kRowKeys[i] == key) return static_cast<int>(i);
  }
  return -1;
}

// The row's value in every preset, for IndexOf.
std::array<double, 5> RowColumn(int row) {
  std::array<double, 5> column{};
  for (std::size_t p = 0; p < column.size(); ++p) column[p] = OptionIniClamp::kPresets[p][row];
  return column;
}

bool NumberIn(std::string_view value, std::span<const double> allowed) {
  const auto number = OptionIniClamp::ParseNumber(value);
  return number && OptionIniClamp::IndexOf(allowed, *number) >= 0;
}

bool IntIn(std::string_view value, int lowest, int highest) {
  const auto number = OptionIniClamp::ParseInt(value);
  return number && *number >= lowest && *number <= highest;
}

// Whether one key line keeps its rule; lines no rule judges are legal.
bool KeepsRule(const Line& line) {
  // Headers, blank lines and lines without "=" are always legal.
  if (!line.key) return true;
  const std::string& key = *line.key;
  if (line.section == "video") {
    if (key == "terrainclippingrange" || key == "pawnclippingrange") {
      return IntIn(line.value, 0, 4);
    }
    if (key == "renderactorlimited") return IntIn(line.value, 1, 6);
    if (key == "gamma") {
      const auto gamma = OptionIniClamp::ParseNumber(line.value);
      return gamma && *gamma >= kGammaLow && *gamma <= kGammaHigh;
    }
    return true;
  }
  if (line.section == "clippingrange") {
    if (key == "pawn") return NumberIn(line.value, OptionIniClamp::kPawnValues);
    const int row = RowIndex(key);
    // Legality checks each row on its own against every preset. Terrain=7 with Actor=6 is legal
    // even though the two come from different presets.
    return row >= 0 && NumberIn(line.value, RowColumn(row));
  }
  return true;
}

std::string Write(const std::vector<Line>& lines) {
  std::string out;
  for (const Line& line : lines) {
    if (line.deleted) continue;
    if (line.new_value) {
      // Keeps the text up to and including the first "=" as written. Blanks before "=" survive but
      // those after it go, so "Gamma = 1.5" becomes "Gamma =1.200000".
      out += line.text.substr(0, static_cast<std::size_t>(line.equals_at) + 1);
      out += *line.new_value;
    } else {
      out += line.text;
    }
    out += line.ending;
  }
  return out;
}

}  // namespace

std::string_view NameOf(OptionIniOutcome outcome) {
  switch (outcome) {
    case OptionIniOutcome::Unchanged:
      return "Unchanged";
    case OptionIniOutcome::Changed:
      return "Changed";
    case OptionIniOutcome::ReplaceWhole:
      return "ReplaceWhole";
  }
  // Reached only for a value outside the three named outcomes.
  return "?";
}

std::optional<int> OptionIniClamp::ParseInt(std::string_view value) {
  const bool negative = !value.empty() && value.front() == '-';
  // Only one sign is stripped, so "+-1" fails the digit check that follows.
  if (!value.empty() && (value.front() == '+' || negative)) value.remove_prefix(1);
  if (value.empty() || !std::all_of(value.begin(), value.end(), IsDigit)) return std::nullopt;
  long long magnitude = 0;
  for (char c : value) {
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > 2147483648LL) return std::nullopt;
  }
  const long long result = negative ? -magnitude : magnitude;
  if (result > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(result);
}

std::optional<double> OptionIniClamp::ParseNumber(std::string_view value) {
  std::string_view body = value;
  // The sign is removed before the digit checks, so "--1" leaves a "-" in the body and is refused.
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  const auto point = body.find('.');
  const std::string_view whole = body.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : body.substr(point + 1);
  const auto all_digits = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), IsDigit);
  };
  // Both parts need at least one digit, so ".5" and "5." are refused. Letters, commas and
  // exponents fail the digit checks.
  if (!all_digits(whole) || (point != std::string_view::npos && !all_digits(fraction))) {
    return std::nullopt;
  }
  double result = 0;
  const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), result,
                                            std::chars_format::fixed);
  // An out-of-range body, such as 400 nines, sets an error and is refused, as is any unconsumed
  // text.
  if (error != std::errc() || end != body.data() + body.size() || !std::isfinite(result)) {
    return std::nullopt;
  }
  // value cannot be empty here, because the digit checks have passed.
  return value.front() == '-' ? -result : result;
}

std::optional<std::vector<Line>> OptionIniClamp::Parse(std::string_view bytes) {
  // Any other byte makes the whole file unusable to Clamp and IsLegal.
  if (!IsPlainText(bytes)) return std::nullopt;
  std::vector<Line> lines;
  std::string section;
  std::size_t start = 0;
  // A header is a trimmed line that starts with "[" and contains "]". Text after the "]" is
  // ignored, so "[ S ]x" opens section "s". Otherwise the first "=" splits key from value, so
  // "a=b=c" has key "a" and value "b=c".
  const auto add = [&](std::size_t end, std::string_view ending) {
    Line line;
    line.text = std::string(bytes.substr(start, end - start));
    line.ending = std::string(ending);
    const std::string_view trimmed = Trim(line.text);
    const auto close = trimmed.find(']');
    if (trimmed.starts_with('[') && close != std::string_view::npos) {
      section = text::AsciiLower(Trim(trimmed.substr(1, close - 1)));
    } else if (const auto equals = line.text.find('='); equals != std::string::npos) {
      line.equals_at = static_cast<int>(equals);
      line.key = text::AsciiLower(Trim(std::string_view(line.text).substr(0, equals)));
      line.value = std::string(Trim(std::string_view(line.text).substr(equals + 1)));
    }
    line.section = section;
    lines.push_back(std::move(line));
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // CRLF is one ending. A lone CR or a lone LF each end a line of their own.
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      add(i, "\r\n");
      // Skips the LF of the pair as well.
      start = ++i + 1;
    } else if (bytes[i] == '\r' || bytes[i] == '\n') {
      add(i, bytes.substr(i, 1));
      start = i + 1;
    }
  }
  // A trailing ending adds no empty last line, and empty input gives no lines.
  if (start < bytes.size()) add(bytes.size(), "");
  return lines;
}

int OptionIniClamp::IndexOf(std::span<const double> numbers, double value) {
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    // The first match within the tolerance wins.
    if (std::fabs(numbers[i] - value) <= kTolerance) return static_cast<int>(i);
  }
  return -1;
}

bool OptionIniClamp::IsOneRow(const std::vector<Line*>& rows) {
  // With no rows, the first preset matches vacuously. A row whose value is not a number fails
  // every preset.
  for (const auto& preset : kPresets) {
    bool all_equal = true;
    for (const Line* row : rows) {
      const auto number = ParseNumber(row->value);
      const double expected = preset[RowIndex(*row->key)];
      if (!number || std::fabs(*number - expected) > kTolerance) {
        all_equal = false;
        break;
      }
    }
    if (all_equal) return true;
  }
  return false;
}

void OptionIniClamp::Rewrite(Line& line, std::string new_value,
                             std::vector<std::string>& changes) {
  // For example, "[Video] Gamma: 1.3 -> 1.200000", with the old value as it was trimmed from the
  // file.
  changes.push_back("[" + Label(line) + "] " + KeyAsWritten(line) + ": " + line.value + " -> " +
                    new_value);
  line.new_value = std::move(new_value);
}

int OptionIniClamp::FixInt(Line& line, int lowest, int highest, int fallback,
                           std::vector<std::string>& changes) {
  const auto number = ParseInt(line.value);
  // Unparsable values take the fallback and parsable ones are clamped. For example, "+7" in 1..6
  // becomes 6, while "high" becomes 0 for the terrain setting.
  const int kept = !number ? fallback : std::clamp(*number, lowest, highest);
  // A value that parses and lies in range keeps its text, so "+3" stays "+3".
  if (!number || kept != *number) Rewrite(line, std::to_string(kept), changes);
  return kept;
}

OptionIniResult OptionIniClamp::Clamp(std::string_view bytes) {
  auto parsed = Parse(bytes);
  if (!parsed) {
    // No bytes are returned for ReplaceWhole.
    return {"", {"not plain ASCII text: replaced whole"}, OptionIniOutcome::ReplaceWhole};
  }
  std::vector<Line>& lines = *parsed;
  std::vector<std::string> changes;
  std::optional<int> terrain;
  std::optional<int> pawn;
  for (Line& line : lines) {
    if (Is(line, "video", "terrainclippingrange")) {
      const int kept = FixInt(line, 0, 4, 0, changes);
      // Only the first terrain line picks the preset. Its kept value is already clamped to 0..4,
      // so it is a valid index into kPresets. For example, 9 becomes 4, which picks {4, 4, 2, 4}.
      if (!terrain) terrain = kept;
    } else if (Is(line, "video", "pawnclippingrange")) {
      const int kept = FixInt(line, 0, 4, 0, changes);
      // The first pawn setting picks the replacement pawn distance in the same way.
      if (!pawn) pawn = kept;
    } else if (Is(line, "video", "renderactorlimited")) {
      FixInt(line, 1, 6, 6, changes);
    } else if (Is(line, "video", "gamma")) {
      const auto gamma = ParseNumber(line.value);
      if (!gamma) {
        Rewrite(line, FormatNumber(kGammaFallback), changes);
      } else if (*gamma < kGammaLow || *gamma > kGammaHigh) {
        Rewrite(line, FormatNumber(std::clamp(*gamma, kGammaMin, kGammaMax)), changes);
      }
    }
  }
  // Without a terrain line, preset 0 applies.
  const auto& preset = kPresets[terrain.value_or(0)];
  std::vector<Line*> rows;
  for (Line& line : lines) {
    // Every ClippingRange section counts, including a repeated header in another case.
    if (!line.key || line.section != "clippingrange") continue;
    if (*line.key == "pawn") {
      if (!NumberIn(line.value, kPawnValues)) {
        // For example, with PawnClippingRange=2, an unlisted Pawn=2.2 becomes 2.000000.
        Rewrite(line, FormatNumber(kPawnValues[pawn.value_or(0)]), changes);
      }
    } else if (RowIndex(*line.key) < 0) {
      // Any unknown key line in ClippingRange is deleted, including a commented "; note=1".
      line.deleted = true;
      changes.push_back("[ClippingRange] " + KeyAsWritten(line) + ": deleted");
    } else {
      rows.push_back(&line);
    }
  }
  // Rows that all fit one preset are kept even when that preset differs from the chosen one.
  // Otherwise only the rows off the chosen preset are rewritten. For example, with terrain 0,
  // Terrain=7, Actor=6, StaticMesh=3.5 becomes 8, 6, 4.
  if (!IsOneRow(rows)) {
    for (Line* row : rows) {
      Line& line = *row;
      const double expected = preset[RowIndex(*line.key)];
      const auto number = ParseNumber(line.value);
      if (!number || std::fabs(*number - expected) > kTolerance) {
        Rewrite(line, FormatNumber(expected), changes);
      }
    }
  }
  // Unchanged returns no bytes; Write runs only when something changed.
  if (changes.empty()) return {"", {}, OptionIniOutcome::Unchanged};
  return {Write(lines), std::move(changes), OptionIniOutcome::Changed};
}

// reason must not be null; it is written on every path.
bool OptionIniClamp::IsLegal(std::string_view bytes, std::string* reason) {
  const auto lines = Parse(bytes);
  if (!lines) {
    *reason = "not plain ASCII text";
    return false;
  }
  for (const Line& line : *lines) {
    if (!KeepsRule(line)) {
      *reason = "[" + Label(line) + "] " + KeyAsWritten(line) + "=" + line.value;
      return false;
    }
  }
  reason->clear();
  return true;
}

}  // namespace kova::updater
