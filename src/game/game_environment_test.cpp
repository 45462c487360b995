/*
 * Unit tests for GameEnvironment: parsing and its refusals, reading a UTF-16 block up to the size
 * limit, writing the game's block, quoting the program path, and splitting command lines. Each
 * failure is expected as code 87 with its exact message.
 */
#include "game/game_environment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kova::game {
namespace {

using namespace std::string_literals;
using Vars = std::vector<EnvironmentVariable>;

TEST(GameEnvironmentTest, ParseReadsEntriesUntilTheEmptyOne) {
  // The text after the empty entry ("ignored=1") must not appear, and "b=c" shows that only the
  // first "=" after the name splits the entry.
  EXPECT_EQ(GameEnvironment::Parse("=C:=C:\\x\0A=b=c\0B=\0\0ignored=1\0"s),
            (Vars{{"=C:", "C:\\x"}, {"A", "b=c"}, {"B", ""}}));
  // An empty block has no entries and no error.
  EXPECT_EQ(GameEnvironment::Parse(""), Vars{});
}

TEST(GameEnvironmentTest, ParseRefusesBrokenEntries) {
  const struct {
    std::string block;
    std::string message;
  } cases[] = {
      {"A=1", "an entry with no NUL"},
      {"A=1\0B"s, "an entry with no NUL"},
      {"A\0\0"s, "an entry with no name"},
      {"=\0\0"s, "an entry with no name"},
  };
  for (const auto& c : cases) {
    try {
      GameEnvironment::Parse(c.block);
      ADD_FAILURE() << "no failure for " << c.message;
    } catch (const GameEnvironmentException& e) {
      EXPECT_EQ(e.Error(), 87);
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST(GameEnvironmentTest, ReadStopsAtTheEmptyEntryAndAtTheSizeLimit) {
  const std::u16string block = u"A=1\0\u00c4=\u00f6\0\0"s;
  EXPECT_EQ(GameEnvironment::Read(block.c_str()), (Vars{{"A", "1"}, {"\u00c4", "\u00f6"}}));

  // An entry that ends exactly at the limit is read; one character more is refused.
  std::u16string largest = u"A=" + std::u16string(GameEnvironment::kMaxCharacters - 3, u'x');
  largest += u'\0';
  largest += u'\0';
  // Here "A=", kMaxCharacters-3 "x" and a NUL make exactly kMaxCharacters characters before the
  // empty entry.
  EXPECT_EQ(GameEnvironment::Read(largest.c_str()).size(), 1u);
  std::u16string larger = u"A=" + std::u16string(GameEnvironment::kMaxCharacters - 2, u'x');
  larger += u'\0';
  larger += u'\0';
  try {
    GameEnvironment::Read(larger.c_str());
    ADD_FAILURE() << "an oversized block was read";
  } catch (const GameEnvironmentException& e) {
    EXPECT_EQ(e.Error(), 87);
    // The message carries the limit as the number 1048576.
    EXPECT_EQ(e.Message(), "the user's environment is larger than 1048576 characters");
  }
}

// The cases cover an empty input, case-insensitive order, the first of equal names kept, any user
// __COMPAT_LAYER replaced, and per-drive entries dropped. "__COMPAT_LAYER" sorts after "C" but
// before "Ä".
TEST(GameEnvironmentTest, BlockSortsKeepsFirstAndSetsRunAsInvoker) {
  const struct {
    Vars variables;
    std::string block;
  } cases[] = {
      {{}, "__COMPAT_LAYER=RunAsInvoker\0\0"s},
      {{{"c", "3"}, {"B", "2"}, {"a", "1"}}, "a=1\0B=2\0c=3\0__COMPAT_LAYER=RunAsInvoker\0\0"s},
      {{{"Path", "first"}, {"PATH", "second"}}, "Path=first\0__COMPAT_LAYER=RunAsInvoker\0\0"s},
      {{{"__compat_layer", "Elevated"}, {"__COMPAT_LAYER", "HighDpiAware"}},
       "__COMPAT_LAYER=RunAsInvoker\0\0"s},
      {{{"=C:", "C:\\Games"}, {"=::", "::\\"}, {"X", ""}}, "X=\0__COMPAT_LAYER=RunAsInvoker\0\0"s},
      // Letters beyond ASCII fold too: the second name is the first in upper case.
      {{{"\u00e4x", "1"}, {"\u00c4X", "2"}}, "__COMPAT_LAYER=RunAsInvoker\0\u00e4x=1\0\0"s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GameEnvironment::Block(c.variables), c.block);
  }
}

TEST(GameEnvironmentTest, BlockRefusesWhatCannotBeOneEntry) {
  const Vars refused[] = {
      {{"", "x"}},
      {{"A=B", "x"}},
      {{"A\0B"s, "x"}},
      {{"A", "x\0y"s}},
      {{"A", std::string(GameEnvironment::kMaxCharacters, 'x')}},
  };
  for (const Vars& variables : refused) {
    try {
      GameEnvironment::Block(variables);
      ADD_FAILURE() << "no failure for " << variables[0].first;
    } catch (const GameEnvironmentException& e) {
      EXPECT_EQ(e.Error(), 87);
      // Either message is accepted, because the oversized case fails on size while the others fail
      // on their form.
      EXPECT_TRUE(e.Message() == "a variable that cannot be written as one entry" ||
                  e.Message() == "the environment is larger than 1048576 characters")
          << e.Message();
    }
  }
}

TEST(GameEnvironmentTest, CommandLineQuotesTheProgram) {
  EXPECT_EQ(GameEnvironment::CommandLine("C:\\Games\\Tel vora\\L2.exe", "-kova=ab 12"),
            "\"C:\\Games\\Tel vora\\L2.exe\" -kova=ab 12");
  // Empty arguments still leave the blank after the quoted path.
  EXPECT_EQ(GameEnvironment::CommandLine("L2.exe", ""), "\"L2.exe\" ");
  EXPECT_THROW(GameEnvironment::CommandLine("C:\\a\"b\\L2.exe", ""), ArgumentException);
}

// The cases cover a quoted program, tabs and repeated blanks, quoted arguments, backslashes before
// and away from quotes, an empty argument, a doubled quote inside quotes, and a line with only the
// program.
TEST(GameEnvironmentTest, SplitCommandLineFollowsTheWindowsRuntime) {
  const struct {
    std::string line;
    std::vector<std::string> arguments;
  } cases[] = {
      {"\"C:\\a b\\L2.exe\" -kova=x 1", {"C:\\a b\\L2.exe", "-kova=x", "1"}},
      {"C:\\a\\L2.exe\t a  b ", {"C:\\a\\L2.exe", "a", "b"}},
      {"p \"a b\" c", {"p", "a b", "c"}},
      {"p a\\\\\"b c\" d", {"p", "a\\b c", "d"}},
      {"p a\\\"b", {"p", "a\"b"}},
      {"p a\\\\b", {"p", "a\\\\b"}},
      {"p \"\" x", {"p", "", "x"}},
      {"p \"a\"\"b\"", {"p", "a\"b"}},
      {"\"C:\\a\\p\"", {"C:\\a\\p"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GameEnvironment::SplitCommandLine(c.line), c.arguments) << c.line;
  }
}

}  // namespace
}  // namespace kova::game
