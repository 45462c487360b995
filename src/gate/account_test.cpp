/*
 * Checks the account rules against tables of inputs and their expected English problem sentences,
 * and checks that an account takes an edit only of its own login. Each row feeds one string to the
 * rule functions and compares the rendered sentence, so a change in a rule's wording or in the
 * order of its checks shows up as a mismatch. One Polish rendering is compared as well, because a
 * problem is a sentence rendered per language rather than fixed text.
 */
#include "gate/account.h"

#include <gtest/gtest.h>

#include "base/errors.h"

namespace kova::gate {
namespace {

using texts::Texts;

// The English message of a problem, "" for none.
std::string EnglishOf(const std::optional<texts::Sentence>& problem) {
  // Renders the sentence by calling it with the English texts; an absent problem maps to the empty
  // string, so a table row writes "" for an accepted input.
  return problem ? (*problem)(Texts::English()) : "";
}

// Concatenates `text` `times` times; a zero or negative count gives an empty string because the
// loop never runs.
std::string Repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// One string is checked both as a login and as a password; the rows show a login limit of 14
// characters and a password limit of 16, so lengths 15 and 16 fail only as logins and 17 fails
// both.
TEST(AccountRulesTest, LoginsAndPasswords) {
  struct Case {
    std::string text;
    const char* login_problem;
    const char* password_problem;
  };
  // The empty input is refused by both rules with its own sentence, not with the length or
  // character sentence.
  const Case kCases[] = {
      {"", "Enter the login.", "Enter the password."},
      {"a", "", ""},
      {"!~Player_01", "", ""},
      {std::string(14, 'x'), "", ""},
      {std::string(15, 'x'), "A login has at most 14 characters.", ""},
      {std::string(16, 'x'), "A login has at most 14 characters.", ""},
      {std::string(17, 'x'), "A login has at most 14 characters.",
       "A password has at most 16 characters."},
      // Length is checked before the characters.
      {std::string(15, ' '), "A login has at most 14 characters.",
       "A password uses only English letters, digits and symbols, without spaces."},
      {"my name", "A login uses only English letters, digits and symbols, without spaces.",
       "A password uses only English letters, digits and symbols, without spaces."},
      {"tab\there", "A login uses only English letters, digits and symbols, without spaces.",
       "A password uses only English letters, digits and symbols, without spaces."},
      {"\x7f", "A login uses only English letters, digits and symbols, without spaces.",
       "A password uses only English letters, digits and symbols, without spaces."},
      {"\xc3\xa9t\xc3\xa9",
       "A login uses only English letters, digits and symbols, without spaces.",
       "A password uses only English letters, digits and symbols, without spaces."},
      // The limits count characters: 8 e-acute (16 bytes) and a 9-letter Cyrillic login (18
      // bytes) are short enough and refused for their letters alone; 17 e-acute are too long.
      {Repeat("\xc3\xa9", 8),
       "A login uses only English letters, digits and symbols, without spaces.",
       "A password uses only English letters, digits and symbols, without spaces."},
      {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\xd0\xb8\xd0\xba\xd0\xb8",
       "A login uses only English letters, digits and symbols, without spaces.",
       "A password uses only English letters, digits and symbols, without spaces."},
      {Repeat("\xc3\xa9", 17), "A login has at most 14 characters.",
       "A password has at most 16 characters."},
  };
  // Streaming `c.text` names the failing row in the output, since many rows expect the same
  // sentences.
  for (const Case& c : kCases) {
    EXPECT_EQ(EnglishOf(AccountRules::NameProblem(c.text)), c.login_problem) << c.text;
    EXPECT_EQ(EnglishOf(AccountRules::PasswordProblem(c.text)), c.password_problem) << c.text;
  }
  // The empty string passes the plain-ASCII check, so that check alone would not refuse an empty
  // login; the first row shows the empty login gets its own sentence.
  EXPECT_TRUE(AccountRules::IsPlainAscii(""));
  // Dereferences both the problem and the texts found for "pl", so the row must be refused and
  // that language must exist.
  EXPECT_EQ((*AccountRules::NameProblem(std::string(15, 'x')))(*Texts::ForCode("pl")),
            "Maksymalna liczba znaków loginu: 14.");
}

// Unlike logins, aliases may be empty and may hold non-English letters and inner spaces; they are
// refused for more than 24 units or for the characters grouped under the control sentence, which
// include a blank at either end.
TEST(AccountRulesTest, Aliases) {
  const std::string too_long = "A name has at most 24 characters.";
  const std::string control = "A name cannot hold control characters.";
  const std::pair<std::string, std::string> kCases[] = {
      {"", ""},
      {"Main", ""},
      {"Главный персонаж", ""},
      {"a b", ""},
      {std::string(24, 'x'), ""},
      {std::string(25, 'x'), too_long},
      // Counted in UTF-16 units, not bytes; a character outside the basic plane is two
      // surrogates, which the log's odd-character rule refuses.
      {Repeat("\xd0\xaf", 24), ""},
      {Repeat("\xd0\xaf", 25), too_long},
      {Repeat("\xf0\x9f\x98\x80", 12), control},
      {Repeat("\xf0\x9f\x98\x80", 13), too_long},
      {"a\tb", control},
      {"a\nb", control},
      {"a\xe2\x80\xa8"
       "b",
       control},  // line separator
      {"a\xe2\x80\x8b"
       "b",
       control},                   // zero-width space (format)
      {"a\xee\x80\x80", control},  // private use
      {"\xef\xbf\xbd", control},   // U+FFFD
      {"a\xff", control},          // not UTF-8
      {"\xcd\xb8", control},       // unassigned
      {" Main", control},
      {"Main ", control},
      {"Main\xc2\xa0", control},  // no-break space at the end
  };
  // The alias is streamed on failure to name the row.
  for (const auto& [alias, problem] : kCases) {
    EXPECT_EQ(EnglishOf(AccountRules::AliasProblem(alias)), problem) << alias;
  }
  // Trimming strips ASCII spaces and tabs from both ends and keeps the inner text.
  EXPECT_EQ(AccountRules::TrimAlias("  Main \t"), "Main");
  // Non-ASCII blanks at either end are trimmed too, such as the no-break space at the end here.
  EXPECT_EQ(AccountRules::TrimAlias("\xe3\x80\x80Main\xc2\xa0"), "Main");
  // An all-blank alias trims to empty, which the alias rule accepts.
  EXPECT_EQ(AccountRules::TrimAlias("   "), "");
}

// With an empty alias the login is shown; after an edit sets an alias the alias is shown, while
// ToString keeps giving the login.
TEST(AccountTest, ShownNameAndTakingAnEdit) {
  Account account("Player", {1, 2, 3}, "");
  EXPECT_EQ(account.Shown(), "Player");
  EXPECT_EQ(account.ToString(), "Player");
  // An edit with the same login replaces the password and the alias.
  account.Take(Account("Player", {9}, "Main"));
  EXPECT_EQ(account.Shown(), "Main");
  EXPECT_EQ(account.Password(), std::vector<std::uint8_t>{9});
  EXPECT_EQ(account.ToString(), "Player");
  try {
    // Logins that differ only in case count as different, so "player" is refused against "Player"
    // with an ArgumentException.
    account.Take(Account("player", {7}, "Other"));
    FAIL() << "took an edit of another login";
  } catch (const ArgumentException& e) {
    EXPECT_NE(e.Message().find("an edit keeps the login"), std::string::npos);
    EXPECT_NE(e.Message().find("edited"), std::string::npos);
  }
  // The refused edit left the alias and the password as they were.
  EXPECT_EQ(account.Alias(), "Main");
  EXPECT_EQ(account.Password(), std::vector<std::uint8_t>{9});
}

}  // namespace
}  // namespace kova::gate
