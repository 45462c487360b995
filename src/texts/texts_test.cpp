/*
 * Checks the language records of Texts: their order and fields, and that every key in every
 * language is a nonempty one-line UTF-8 text with the English placeholders and fixed names. It
 * also checks lookups by code and by culture, and Megabytes formatting. The helpers reduce a text
 * to facts that can be compared: its placeholder set, leftover braces and line breaks.
 */
#include "texts/texts.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "base/text.h"

namespace kova::texts {
namespace {

// Collects the distinct items such as {0} or {12}. Because a set ignores order and repeats, "{1}
// of {0} {0}" gives {"{0}", "{1}"}, so a translation may reorder items but may not drop or add
// one.
std::set<std::string> PlaceholdersOf(std::string_view text) {
  static const std::regex kItem(R"(\{\d+\})");
  std::set<std::string> items;
  std::string s(text);
  for (std::sregex_iterator it(s.begin(), s.end(), kItem), end; it != end; ++it) {
    items.insert(it->str());
  }
  return items;
}

// Braces other than well-formed items, e.g. a translator's "{0 }" or "{O}".
bool HasStrayBrace(std::string_view text) {
  // Well-formed items are removed first, so any brace left over is malformed: "{0 }" does not
  // match the pattern and both of its braces remain.
  static const std::regex kItem(R"(\{\d+\})");
  std::string rest = std::regex_replace(std::string(text), kItem, "");
  return rest.find_first_of("{}") != std::string::npos;
}

bool HasLineBreak(std::string_view text) {
  // Searches for byte sequences; the last three literals are the UTF-8 forms of U+0085, U+2028 and
  // U+2029, which also end a line.
  for (std::string_view brk : {"\n", "\r", "\u0085", "\u2028", "\u2029"}) {
    if (text.find(brk) != std::string_view::npos) return true;
  }
  return false;
}

TEST(TextsTest, LanguagesInOrderWithTheirOwnFields) {
  struct Row {
    const char* code;
    const char* native_name;
    const char* separator;
    const char* site_path;
  };
  const Row kRows[] = {
      {"en", "English", ".", "/lineage2"},       {"el", "Ελληνικά", ",", "/el/lineage2"},
      {"es", "Español", ",", "/es/lineage2"},    {"ru", "Русский", ",", "/ru/lineage2"},
      {"uk", "Українська", ",", "/uk/lineage2"}, {"pt", "Português (Brasil)", ",", "/pt/lineage2"},
      {"pl", "Polski", ",", "/pl/lineage2"},
  };
  auto all = Texts::All();
  ASSERT_EQ(all.size(), std::size(kRows));
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(kRows[i].code);
    EXPECT_EQ(all[i]->CODE, kRows[i].code);
    EXPECT_EQ(all[i]->NATIVE_NAME, kRows[i].native_name);
    EXPECT_EQ(all[i]->ToString(), kRows[i].native_name);
    EXPECT_EQ(all[i]->DECIMAL_SEPARATOR, kRows[i].separator);
    EXPECT_EQ(all[i]->SITE_PATH, kRows[i].site_path);
  }
  // English() must be the very record at index 0, compared by address.
  EXPECT_EQ(&Texts::English(), all[0]);
}

// Every key of every language against its English text.
TEST(TextsTest, EveryKeyIsACompleteOneLineTextWithTheEnglishPlaceholdersAndNames) {
  // Names that must pass through translation untouched: each one found in the English text must
  // also appear, unchanged, in every language's text.
  const std::string_view kInvariant[] = {"Telvora",
                                         "Solmere",
                                         "Option.ini",
                                         "system\\Running.ini",
                                         "C:\\Games\\Telvora",
                                         "Program Files",
                                         "Windows",
                                         "OneDrive",
                                         "TPM",
                                         "BIOS/UEFI",
                                         "PTT",
                                         "fTPM",
                                         "UTC",
                                         "Lineage 2",
                                         "Interlude · x0.8"};
  const Texts& english = Texts::English();
  ASSERT_GT(AllKeys().size(), 170u);
  for (const Texts* texts : Texts::All()) {
    for (const KeyInfo& key : AllKeys()) {
      SCOPED_TRACE(std::string(texts->CODE) + " " + std::string(key.name));
      // key.field is a pointer to member, so the same key reads the matching text from any
      // language record.
      std::string_view text = texts->*key.field;
      std::string_view original = english.*key.field;
      EXPECT_FALSE(text.empty());
      EXPECT_TRUE(text::IsValidUtf8(text));
      EXPECT_FALSE(HasLineBreak(text));
      EXPECT_FALSE(HasStrayBrace(text)) << text;
      EXPECT_EQ(PlaceholdersOf(text), PlaceholdersOf(original)) << text;
      for (std::string_view token : kInvariant) {
        if (original.find(token) != std::string_view::npos) {
          EXPECT_NE(text.find(token), std::string_view::npos) << token << " missing: " << text;
        }
      }
    }
  }
}

TEST(TextsTest, AllReturnsAFreshArrayOfTheSharedRecords) {
  auto first = Texts::All();
  auto second = Texts::All();
  EXPECT_EQ(first, second);
  // Overwriting a slot in one returned array must not show in the other copy, in a later All call
  // or in ForCode.
  first[0] = first[6];
  EXPECT_EQ(second[0]->CODE, "en");
  EXPECT_EQ(Texts::All()[0]->CODE, "en");
  EXPECT_EQ(Texts::ForCode("en"), second[0]);
}

TEST(TextsTest, ForCodeMatchesExactly) {
  for (const Texts* texts : Texts::All()) EXPECT_EQ(Texts::ForCode(texts->CODE), texts);
  // Matching is exact: no case folding, no trimming and no region suffixes, and a code with no
  // record gives nullptr.
  for (std::string_view code : {"EN", "pt-BR", "", " en", "de"}) {
    EXPECT_EQ(Texts::ForCode(code), nullptr) << "'" << code << "'";
  }
}

TEST(TextsTest, FromCultureUsesTheTwoLetterLanguage) {
  struct Case {
    const char* culture;
    const char* code;
  };
  // The cases expect the language part to match regardless of case, whether '-' or '_' follows it,
  // and English for an unsupported, empty or "C" culture.
  const Case kCases[] = {
      {"pt-PT", "pt"}, {"pt-BR", "pt"},       {"uk-UA", "uk"},      {"el", "el"},
      {"EL-gr", "el"}, {"ru_RU.UTF-8", "ru"}, {"pl_PL@euro", "pl"}, {"de-DE", "en"},
      {"", "en"},      {"C", "en"},           {"fil-PH", "en"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Texts::FromCulture(c.culture).CODE, c.code) << c.culture;
  }
}

TEST(TextsTest, MegabytesHasOneDecimalAndTheLanguagesSeparator) {
  const Texts& en = Texts::English();
  // 0.25 giving "0.3" shows that an exact half rounds up; 1536.26 shows that no grouping separator
  // is added.
  EXPECT_EQ(en.Megabytes(12.34), "12.3");
  EXPECT_EQ(en.Megabytes(0), "0.0");
  EXPECT_EQ(en.Megabytes(1536.26), "1536.3");
  EXPECT_EQ(en.Megabytes(0.25), "0.3");
  for (const Texts* texts : Texts::All()) {
    if (texts == &en) continue;
    EXPECT_EQ(texts->Megabytes(12.34), "12,3") << texts->CODE;
    EXPECT_EQ(texts->Megabytes(1536.26), "1536,3") << texts->CODE;
  }
}

}  // namespace
}  // namespace kova::texts
