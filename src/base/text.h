// Text helpers: UTF-8 is the program's text; UTF-16 appears where counts or platform calls need
// it. Unicode properties come from ICU.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kova::text {

// Invalid input is replaced by U+FFFD, one per maximal invalid subsequence.
std::u16string Utf8ToUtf16(std::string_view utf8);
// Writes the UTF-8 text into one allocation of its exact length, so that no copy of it (a typed
// password, say) is left behind by a reallocation.
std::string Utf16ToUtf8(std::u16string_view utf16);
#ifdef _WIN32
std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view wide);
#endif

bool IsValidUtf8(std::string_view utf8);
// Length in UTF-16 code units and in code points of (valid) UTF-8 text.
std::size_t Utf16Length(std::string_view utf8);
std::size_t CodePointCount(std::string_view utf8);

// Unicode general categories, with ICU's numbering.
enum class Category {
  kUnassigned = 0,          // Cn
  kUppercaseLetter,         // Lu
  kLowercaseLetter,         // Ll
  kTitlecaseLetter,         // Lt
  kModifierLetter,          // Lm
  kOtherLetter,             // Lo
  kNonSpacingMark,          // Mn
  kEnclosingMark,           // Me
  kCombiningSpacingMark,    // Mc
  kDecimalDigitNumber,      // Nd
  kLetterNumber,            // Nl
  kOtherNumber,             // No
  kSpaceSeparator,          // Zs
  kLineSeparator,           // Zl
  kParagraphSeparator,      // Zp
  kControl,                 // Cc
  kFormat,                  // Cf
  kPrivateUse,              // Co
  kSurrogate,               // Cs
  kDashPunctuation,         // Pd
  kOpenPunctuation,         // Ps
  kClosePunctuation,        // Pe
  kConnectorPunctuation,    // Pc
  kOtherPunctuation,        // Po
  kMathSymbol,              // Sm
  kCurrencySymbol,          // Sc
  kModifierSymbol,          // Sk
  kOtherSymbol,             // So
  kInitialPunctuation,      // Pi
  kFinalPunctuation,        // Pf
};
Category CategoryOf(char32_t code_point);
// The category of one UTF-16 code unit: each half of a surrogate pair is kSurrogate.
Category CategoryOfUnit(char16_t unit);

// White space as the platform's string APIs judge it (Zs, Zl, Zp, and U+0009-000D, U+0085).
bool IsWhiteSpace(char32_t code_point);
bool IsNullOrWhiteSpace(std::string_view utf8);

std::string NormalizeNfkc(std::string_view utf8);
bool IsNfkc(std::string_view utf8);

// ASCII-only case folding and comparison (other characters are left as they are).
inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
std::string AsciiLower(std::string_view s);
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);
bool EndsWithIgnoreAsciiCase(std::string_view s, std::string_view suffix);

// A number with exactly `decimals` digits after the point, invariant ('.' separator), rounded half
// away from zero on the number's shortest decimal form (0.25 -> "0.3", 0.35 -> "0.4").
std::string FormatFixed(double value, int decimals);
// As FormatFixed, then trailing zeros (and a bare point) removed: up to `decimals` digits.
std::string FormatUpTo(double value, int decimals);

}  // namespace kova::text
