// The notes rules (also applied to world names) and the id grammar of worlds and streams.
#include <cstdio>
#include <mutex>

#include "base/text.h"
#include "updater/documents/head.h"
#include "updater/documents/updater_errors.h"

namespace kova::updater {
namespace {

// The five Unicode general categories that notes refuse. Newline is a control too, and the caller
// lets it through; this test does not.
bool IsRefusedCategory(text::Category c) {
  using text::Category;
  return c == Category::kControl || c == Category::kFormat || c == Category::kSurrogate ||
         c == Category::kPrivateUse || c == Category::kUnassigned;
}

// %04X pads to at least four hex digits, so a carriage return prints as U+000D while a plane-15
// code point takes five, as U+F0000.
std::string CodePointName(char32_t c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
  return buffer;
}

// A runtime whose NFKC leaves the fullwidth letter unchanged gets false here, and Fold then
// refuses rather than fold nothing.
bool NormalisationWorks() {
  // Decided once per process; concurrent first callers wait for the answer.
  static const bool works = text::NormalizeNfkc("\xef\xbd\x97") == "w";  // U+FF57
  return works;
}

// After each replacement the search restarts one past the single character just written. A
// three-byte look-alike shrinks to one byte, and the text after it is still scanned.
void ReplaceAll(std::string& s, std::string_view from, char to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1)) {
    s.replace(at, from.size(), 1, to);
  }
}

}  // namespace

std::optional<std::string> KovaHead::NotesProblem(std::string_view utf8) {
  return NotesProblem(text::Utf8ToUtf16(utf8));
}

// A lead followed by a trail becomes one code point, so a character above U+FFFF counts once
// toward the 4000 limit. Any surrogate left unpaired is judged as category Surrogate. Every
// character is checked before the length, so a long text with a bad character reports the
// character.
std::optional<std::string> KovaHead::NotesProblem(std::u16string_view units) {
  std::size_t code_points = 0;
  for (std::size_t i = 0; i < units.size(); ++i, ++code_points) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    const text::Category category = c >= 0xD800 && c <= 0xDFFF ? text::Category::kSurrogate
                                                              : text::CategoryOf(c);
    if (c != U'\n' && IsRefusedCategory(category)) {
      return "notes hold " + CodePointName(c) +
             ", a control, format or bidi character (only a newline is allowed)";
    }
  }
  if (code_points > kMaxNotes) return "notes are longer than 4000 characters";
  // Links are sought only after NFKC, the look-alike swaps and ASCII lowering. Fullwidth letters,
  // a fullwidth colon or a division slash therefore still match the ASCII patterns below.
  const std::string folded = text::AsciiLower(Fold(text::Utf16ToUtf8(units)));
  for (std::string_view pattern : {"://", ":\\\\", "//", "www."}) {
    if (folded.find(pattern) != std::string::npos) {
      return "notes hold a link (\"://\", \"//\", \":\\\\\" or \"www.\"); patch notes carry no "
             "links (\xc2\xa7" "3.3)";
    }
  }
  return std::nullopt;
}

std::string KovaHead::Fold(std::string_view text) {
  if (!NormalisationWorks()) {
    throw RefusedException(
        "this runtime cannot NFKC-normalise, so it cannot check patch notes for links; refusing "
        "the head rather than skip the check");
  }
  std::string folded = text::NormalizeNfkc(text);
  ReplaceAll(folded, "\xe2\x80\xa4", '.');  // U+2024 one dot leader
  ReplaceAll(folded, "\xe3\x80\x82", '.');  // U+3002 ideographic full stop
  ReplaceAll(folded, "\xef\xbd\xa1", '.');  // U+FF61 halfwidth ideographic full stop
  ReplaceAll(folded, "\xe2\x81\x84", '/');  // U+2044 fraction slash
  ReplaceAll(folded, "\xe2\x88\x95", '/');  // U+2215 division slash
  return folded;
}

bool KovaHead::IsWorldId(std::string_view text) {
  // Length counts bytes, and only ASCII bytes pass the loop, so any multi-byte UTF-8 character
  // fails.
  if (text.empty() || text.size() > 32 || text.front() == '-') return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

}  // namespace kova::updater
