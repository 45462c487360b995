/*
 * Lists the seven language records in a fixed order, finds one by exact code through that list,
 * and formats sizes with a record's decimal separator.
 */
#include "texts/texts.h"

#include "base/text.h"
#include "texts/languages.h"

namespace kova::texts {

std::array<const Texts*, Texts::kLanguageCount> Texts::All() {
  return {&kEnglish, &kGreek, &kSpanish, &kRussian, &kUkrainian, &kPortuguese, &kPolish};
}

const Texts& Texts::English() { return kEnglish; }

const Texts* Texts::ForCode(std::string_view code) {
  for (const Texts* texts : All()) {
    if (texts->CODE == code) return texts;
  }
  return nullptr;
}

std::string Texts::Megabytes(double megabytes) const {
  std::string invariant = text::FormatFixed(megabytes, 1);
  std::string out;
  out.reserve(invariant.size() + DECIMAL_SEPARATOR.size());
  for (char c : invariant) {
    // Only '.' is swapped, so FormatFixed's "1536.3" becomes "1536,3" for a record whose separator
    // is ",".
    if (c == '.') {
      out += DECIMAL_SEPARATOR;
    } else {
      out += c;
    }
  }
  return out;
}

std::span<const KeyInfo> AllKeys() {
// Pairs each stringized key with its field pointer, in KOVA_TEXT_KEYS order.
#define KOVA_TEXT_KEY_INFO(key) KeyInfo{#key, &Texts::key},
  static constexpr KeyInfo kKeys[] = {KOVA_TEXT_KEYS(KOVA_TEXT_KEY_INFO)};
#undef KOVA_TEXT_KEY_INFO
  return kKeys;
}

}  // namespace kova::texts
