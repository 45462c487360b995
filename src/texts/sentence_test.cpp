/*
 * Checks FillPlaceholders' one-pass rules, and that one Sentence renders again in another language
 * with the same captured arguments: whole numbers, paths, megabyte sizes and nested Sentences.
 */
#include "texts/sentence.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kova::texts {
namespace {

// Dereferences ForCode without a check, so the code must name one of the language records.
const Texts& Lang(std::string_view code) { return *Texts::ForCode(code); }

TEST(FillPlaceholdersTest, ReplacesItemsInOnePass) {
  struct Case {
    const char* format;
    std::vector<std::string> args;
    const char* expected;
  };
  const Case kCases[] = {
      {"{0} of {1} files", {"3", "10"}, "3 of 10 files"},
      {"Move {1} away from {0}; {1} stays", {"C:\\a", "b"}, "Move b away from C:\\a; b stays"},
      // A replacement is never read as a placeholder.
      {"{0} and {1}", {"{1}", "x"}, "{1} and x"},
      {"{0}", {"{0}{0}"}, "{0}{0}"},
      // Items without an argument and other braces stay as written.
      {"{0} {2}", {"a"}, "a {2}"},
      {"{ {} {x} {-1} {0 } {00001} }", {"a"}, "{ {} {x} {-1} {0 } {00001} }"},
      {"{{0}}", {"a"}, "{a}"},
      {"ends with {", {}, "ends with {"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(FillPlaceholders(c.format, c.args), c.expected) << c.format;
  }
}

TEST(SentenceTest, RendersAgainInANewLanguageWithTheSameArguments) {
  // The int 3 is a WholeNumber and shows as "3"; the path keeps its Cyrillic as UTF-8.
  Sentence moved = Sentence::Format(&Texts::FILES_QUARANTINED, 3,
                                    std::filesystem::path(u8"C:/Игры/.kova-quarantine"));
  EXPECT_EQ(moved(Texts::English()),
            "3 unknown file(s) were moved out of the game's folders into "
            "C:/Игры/.kova-quarantine.");
  std::string russian = moved(Lang("ru"));
  EXPECT_EQ(russian, "Из папок игры в C:/Игры/.kova-quarantine перемещено неизвестных файлов: 3.");

  Sentence amount = Sentence::Format(&Texts::AMOUNT_MB, SentenceArg::Megabytes(1.25),
                                     SentenceArg::Megabytes(1536.26));
  // Sizes show one decimal place (1.25 as 1.3, 1536.26 as 1536.3), with a comma as the decimal
  // separator in Polish.
  EXPECT_EQ(amount(Texts::English()), "1.3 of 1536.3 MB");
  EXPECT_EQ(amount(Lang("pl")), "1,3 z 1536,3 MB");

  // A reason given as a text of its own follows the language too.
  Sentence set_aside =
      Sentence::Format(&Texts::ACCOUNTS_SET_ASIDE,
                       Sentence::Format(&Texts::SET_ASIDE_TOO_LARGE, 65536), "accounts.json.bad");
  EXPECT_EQ(set_aside(Texts::English()),
            "The saved accounts could not be read (larger than 65536 bytes) and were set aside "
            "as accounts.json.bad.");
  // The nested reason is rendered in Ukrainian too; find checks only that part of the sentence.
  EXPECT_NE(set_aside(Lang("uk")).find("(розмір у байтах перевищує 65536)"), std::string::npos);
}

TEST(SentenceTest, PlainAndEmptySentences) {
  Sentence up_to_date = Sentence::Of(&Texts::UP_TO_DATE);
  EXPECT_EQ(up_to_date(Texts::English()), "The game is up to date.");
  EXPECT_EQ(up_to_date(Lang("es")), "El juego está actualizado.");
  Sentence none;
  EXPECT_TRUE(none.empty());
  for (const Texts* texts : Texts::All()) EXPECT_EQ(none(*texts), "");
  // Copies share what they render.
  Sentence copy = Sentence::Format(&Texts::PLAY_AS, "Main");
  // The copy shares the captured arguments through the shared pointer made in Format.
  Sentence again = copy;
  EXPECT_EQ(again(Lang("pt")), "como Main");
}

}  // namespace
}  // namespace kova::texts
