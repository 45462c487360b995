/*
 * Converts between UTF-8 and UTF-16, validates and counts UTF-8, and answers Unicode questions
 * (general category, white space, NFKC) through ICU's C API, with ASCII-only case helpers and
 * fixed-point number formatting. UTF-8 is decoded one code point at a time with ICU's U8_NEXT, and
 * malformed input becomes U+FFFD. UTF-16 is read with surrogate pairs joined and lone surrogates
 * replaced. NFKC work goes through UTF-16 and comes back to UTF-8. FormatFixed rounds on the
 * shortest decimal digits from std::to_chars rather than on the binary value.
 */
#include "base/text.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "base/errors.h"

namespace kova::text {
namespace {

// U+FFFD, the Unicode replacement character, put in place of malformed input and lone surrogates.
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i` (advancing it); returns U+FFFD for an invalid subsequence.
char32_t NextCodePoint(std::string_view s, std::size_t& i) {
  UChar32 c;
  int32_t index = static_cast<int32_t>(i);
  // U8_NEXT works on int32_t indexes and stores a negative code point for an ill-formed sequence.
  // It still advances index past that sequence, so the callers' loops always make progress.
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), index, static_cast<int32_t>(s.size()), c);
  i = static_cast<std::size_t>(index);
  return c < 0 ? kReplacement : static_cast<char32_t>(c);
}

// Encodes c in one to four bytes chosen by range; for example, U+20AC gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  // One code unit per byte is an upper bound, because every UTF-8 sequence, or replaced invalid
  // byte run, is at least as long in bytes as the UTF-16 units it yields.
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t c = NextCodePoint(utf8, i);
    // Supplementary code points become a lead and trail surrogate pair; for example, U+1F600 gives
    // D83D DE00.
    if (c >= 0x10000) {
      out += static_cast<char16_t>(U16_LEAD(c));
      out += static_cast<char16_t>(U16_TRAIL(c));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  // Reads one code point at i. For a valid pair it joins the two units and advances i over the
  // trail unit; an unpaired half becomes U+FFFD.
  const auto next = [&](std::size_t& i) {
    char32_t c = utf16[i];
    if (U16_IS_LEAD(c) && i + 1 < utf16.size() && U16_IS_TRAIL(utf16[i + 1])) {
      c = U16_GET_SUPPLEMENTARY(c, utf16[i + 1]);
      ++i;
    } else if (U16_IS_SURROGATE(c)) {
      c = kReplacement;
    }
    return c;
  };
  // The exact length first, so that the text is written into one allocation that never moves
  // (the text may be a secret, which must leave no copy behind).
  std::size_t length = 0;
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char32_t c = next(i);
    // These thresholds must match AppendUtf8's ranges, or the reserve would fall short and out
    // would reallocate.
    length += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  }
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < utf16.size(); ++i) AppendUtf8(out, next(i));
  return out;
}


// Returns false at the first ill-formed sequence, including truncated sequences and encoded
// surrogates; empty input is valid.
bool IsValidUtf8(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size();) {
    UChar32 c;
    int32_t index = static_cast<int32_t>(i);
    U8_NEXT(reinterpret_cast<const uint8_t*>(utf8.data()), index,
            static_cast<int32_t>(utf8.size()), c);
    if (c < 0) return false;
    i = static_cast<std::size_t>(index);
  }
  return true;
}

std::size_t Utf16Length(std::string_view utf8) {
  std::size_t n = 0;
  // Four-byte sequences count as two units and everything else as one, including each U+FFFD that
  // replaces invalid input.
  for (std::size_t i = 0; i < utf8.size();) n += NextCodePoint(utf8, i) >= 0x10000 ? 2 : 1;
  return n;
}

std::size_t CodePointCount(std::string_view utf8) {
  std::size_t n = 0;
  // n counts decoded code points, so a run of invalid bytes counts once per replacement.
  for (std::size_t i = 0; i < utf8.size(); ++n) NextCodePoint(utf8, i);
  return n;
}

Category CategoryOf(char32_t code_point) {
  // Values above U+10FFFF are not code points, so ICU is not asked about them.
  if (code_point > 0x10FFFF) return Category::kUnassigned;
  // The cast relies on Category's values following ICU's UCharCategory numbering.
  return static_cast<Category>(u_charType(static_cast<UChar32>(code_point)));
}

Category CategoryOfUnit(char16_t unit) {
  // A single unit in the surrogate range is categorised without looking for its partner.
  if (U16_IS_SURROGATE(unit)) return Category::kSurrogate;
  return CategoryOf(unit);
}

bool IsWhiteSpace(char32_t c) {
  // Tab, line feed, vertical tab, form feed, carriage return and NEL are control characters, so
  // they are listed by value rather than by category.
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  Category k = CategoryOf(c);
  return k == Category::kSpaceSeparator || k == Category::kLineSeparator ||
         k == Category::kParagraphSeparator;
}

bool IsNullOrWhiteSpace(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size();) {
    // Empty input yields true; the first code point that is not white space ends the scan.
    if (!IsWhiteSpace(NextCodePoint(utf8, i))) return false;
  }
  return true;
}

namespace {
// Fetches ICU's shared NFKC instance on every call; the pointer is not owned and must not be
// closed.
const UNormalizer2* Nfkc() {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* n = unorm2_getNFKCInstance(&status);
  if (U_FAILURE(status)) throw InvalidOperationException("the NFKC normaliser is not available");
  return n;
}
}  // namespace

std::string NormalizeNfkc(std::string_view utf8) {
  std::u16string in = Utf8ToUtf16(utf8);
  // The starting size guesses four output units per input unit, plus slack. On overflow ICU
  // reports the needed length in n, and the loop retries with a buffer of that size.
  std::vector<UChar> out(in.size() * 4 + 16);
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = unorm2_normalize(Nfkc(), reinterpret_cast<const UChar*>(in.data()),
                                 static_cast<int32_t>(in.size()), out.data(),
                                 static_cast<int32_t>(out.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(n) + 16);
      continue;
    }
    if (U_FAILURE(status)) throw InvalidOperationException("the text could not be normalised");
    return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(out.data()),
                                           static_cast<std::size_t>(n)));
  }
}

// A failure status counts as not normalised.
bool IsNfkc(std::string_view utf8) {
  std::u16string in = Utf8ToUtf16(utf8);
  UErrorCode status = U_ZERO_ERROR;
  UBool yes = unorm2_isNormalized(Nfkc(), reinterpret_cast<const UChar*>(in.data()),
                                  static_cast<int32_t>(in.size()), &status);
  return U_SUCCESS(status) && yes;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

// Compares byte by byte, so multi-byte UTF-8 letters match only when they are identical.
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// The size check keeps substr from being called with a suffix longer than s.
bool EndsWithIgnoreAsciiCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         EqualsIgnoreAsciiCase(s.substr(s.size() - suffix.size()), suffix);
}

std::string FormatFixed(double value, int decimals) {
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value > 0 ? "Infinity" : "-Infinity");
  if (decimals < 0) decimals = 0;
  // Shortest round-trip digits and exponent: value = 0.d1d2d3... x 10^(exp+1).
  char buf[64];
  // Formats the magnitude only. The sign is added at the end, and only when the rounded result is
  // not all zeros, so -0.04 at one decimal gives "0.0".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(value),
                                 std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::size_t e_at = sci.find('e');
  // For example, 9.95 gives "9.95e+00", so the exponent is 0 and the digits are "995".
  int exponent = std::atoi(std::string(sci.substr(e_at + 1)).c_str());
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  // Place the digits on a fixed grid: `int_digits` before the point.
  int int_digits = exponent + 1;
  std::string grid;  // all digits, integer part first, padded
  // Handles values below 1. For 0.05 the exponent is -2 and int_digits is -1, so two zeros are
  // prepended to make grid "005", leaving one integer digit.
  if (int_digits <= 0) {
    grid = std::string(static_cast<std::size_t>(-int_digits) + 1, '0') + digits;
    int_digits = 1;
  } else {
    grid = digits;
    if (static_cast<int>(grid.size()) < int_digits) grid.append(int_digits - grid.size(), '0');
  }
  std::size_t keep = static_cast<std::size_t>(int_digits + decimals);
  if (grid.size() < keep) grid.append(keep - grid.size(), '0');
  // Rounds half away from zero on the shortest digits: 9.95 at one decimal keeps "99", sees '5'
  // and rounds up.
  bool round_up = grid.size() > keep && grid[keep] >= '5';
  grid.resize(keep);
  if (round_up) {
    // Carries leftwards: "99" becomes "00", and since i drops below zero a leading '1' gives "100"
    // with int_digits 2, printed as "10.0".
    int i = static_cast<int>(keep) - 1;
    for (; i >= 0; --i) {
      if (grid[static_cast<std::size_t>(i)] == '9') {
        grid[static_cast<std::size_t>(i)] = '0';
      } else {
        ++grid[static_cast<std::size_t>(i)];
        break;
      }
    }
    if (i < 0) {
      grid.insert(grid.begin(), '1');
      ++int_digits;
    }
  }
  std::string out = grid.substr(0, static_cast<std::size_t>(int_digits));
  if (decimals > 0) out += "." + grid.substr(static_cast<std::size_t>(int_digits));
  // Tests the rounded grid, so a negative value that rounds to zero prints without a sign.
  bool all_zero = grid.find_first_not_of('0') == std::string::npos;
  if (std::signbit(value) && !all_zero) out.insert(out.begin(), '-');
  return out;
}

// Trims only after a point, so "1000" keeps its zeros, while 2.0 with three decimals goes from
// "2.000" to "2".
std::string FormatUpTo(double value, int decimals) {
  std::string s = FormatFixed(value, decimals);
  if (s.find('.') == std::string::npos) return s;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

}  // namespace kova::text
