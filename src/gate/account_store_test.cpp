/*
 * Tests AccountStore in a temporary folder, using a reversible in-memory protector and a manual
 * clock so that set-aside file names are fixed. Helpers build JSON text for entries and files, and
 * turn accounts and problem sentences into strings for comparison. The cases cover what Load
 * keeps, skips or sets aside, and the size cap. They also cover the read-only state that blocks
 * Save, the exact text Save writes, and the check order of Create and Edit. A last test makes a
 * round trip through the platform protector across two store instances.
 */
#include "gate/account_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/crypto/base64.h"
#include "base/errors.h"
#include "testkit/platform/files_test_support.h"

namespace kova::gate {
namespace {

using files::test_support::NamesIn;
using files::test_support::TempFolder;
using files::test_support::WriteText;
using texts::Sentence;
using texts::Texts;

// Seals by flipping bits behind a marker byte, so that sealed bytes never equal the plain ones.
class MemoryProtector final : public IPasswordProtector {
 public:
  // When set, Protect throws IOException, which stands for a sealing failure.
  bool fail = false;
  // For example, plain bytes {1, 2} seal to {0xA5, 0x5B, 0x58}: the marker, then each byte XOR
  // 0x5A.
  std::vector<std::uint8_t> Protect(std::span<const std::uint8_t> plain) override {
    if (fail) throw IOException("sealing failed");
    std::vector<std::uint8_t> sealed{0xA5};
    for (std::uint8_t b : plain) sealed.push_back(b ^ 0x5A);
    return sealed;
  }
  SecretBytes Unprotect(std::span<const std::uint8_t> sealed) override {
    // A blob without the marker byte, including an empty one, is refused with IOException; the
    // rest is XORed back.
    if (sealed.empty() || sealed[0] != 0xA5) throw IOException("not sealed here");
    SecretBytes plain(sealed.size() - 1);
    for (std::size_t i = 1; i < sealed.size(); ++i) plain.data()[i - 1] = sealed[i] ^ 0x5A;
    return plain;
  }
};

// Renders every problem in English, so that tests compare whole messages.
std::vector<std::string> English(const std::vector<Sentence>& problems) {
  std::vector<std::string> out;
  for (const Sentence& s : problems) out.push_back(s(Texts::English()));
  return out;
}

// Each account as "name" or "name/alias", for example "beta/Главный".
std::vector<std::string> Names(const std::vector<Account>& accounts) {
  std::vector<std::string> names;
  for (const Account& a : accounts)
    names.push_back(a.Name() + (a.Alias().empty() ? "" : "/" + a.Alias()));
  return names;
}

// The password "AQID" is the Base64 of bytes 1, 2, 3. `alias_json` is raw JSON, so a case can give
// a non-string alias such as 7.
std::string Entry(std::string_view name, std::string_view alias_json = "") {
  std::string entry = "{\"name\":\"" + std::string(name) + "\",\"password\":\"AQID\"";
  if (!alias_json.empty()) entry += ",\"alias\":" + std::string(alias_json);
  return entry + "}";
}

// Wraps the entries, comma-separated, in a format-1 document with no whitespace.
std::string File(const std::vector<std::string>& entries) {
  std::string text = "{\"format\":1,\"accounts\":[";
  for (std::size_t i = 0; i < entries.size(); ++i) text += (i ? "," : "") + entries[i];
  return text + "]}";
}

constexpr const char* kSkipped = "A saved account entry was not valid and was skipped.";
constexpr const char* kReadOnly =
    "The saved accounts could not be read right now, so they cannot be changed until the "
    "launcher is restarted.";
// The ManualClock's start: 2024-01-01T00:00:00Z.
constexpr const char* kAsideName = "accounts.json.20240101T000000Z.unreadable";

// The expected message for a file set aside for `reason`.
std::string SetAside(std::string_view reason) {
  return "The saved accounts could not be read (" + std::string(reason) +
         ") and were set aside as " + kAsideName + ".";
}

class AccountStoreTest : public ::testing::Test {
 protected:
  // Each call builds a fresh store over the same folder, protector and clock, as a new launcher
  // run would.
  AccountStore Store() { return AccountStore(folder_.path(), protector_, clock_); }
  files::Path Path() const { return folder_ / "accounts.json"; }

  TempFolder folder_;
  MemoryProtector protector_;
  ManualClock clock_;
};

TEST_F(AccountStoreTest, LoadKeepsValidEntriesAndSetsDamagedFilesAside) {
  std::vector<std::string> fifty_three;
  std::vector<std::string> first_fifty;
  // 53 valid entries: the first 50 are kept, and each of the last three is reported as skipped.
  for (int i = 0; i < 53; ++i) {
    fifty_three.push_back(Entry("p" + std::to_string(i)));
    if (i < 50) first_fifty.push_back("p" + std::to_string(i));
  }
  // 64 nested arrays form the deepest document that parses, which then has no accounts list; 65
  // are refused as not JSON.
  const std::string deepest_array = std::string(64, '[') + std::string(64, ']');
  const std::string too_deep = std::string(65, '[') + std::string(65, ']');
  struct Case {
    std::string content;
    std::vector<std::string> accounts;
    std::vector<std::string> problems;
    bool set_aside;
  };
  // Cases in order: aliases kept; a leading UTF-8 BOM ignored; case-folded duplicates skipped; the
  // account limit; bad aliases dropped (not a string, leading blank, control character). Then
  // eleven broken entries: empty or undecodable password, login with a space, empty or non-string
  // login, missing fields, non-object elements. Then empty lists, texts that are not strict JSON,
  // and documents without an accounts array, which are set aside.
  const Case kCases[] = {
      {File({Entry("Alpha", "\"Main\""), Entry("beta")}), {"Alpha/Main", "beta"}, {}, false},
      {"\xef\xbb\xbf" + File({Entry("Alpha")}), {"Alpha"}, {}, false},
      {File({Entry("Alpha"), Entry("ALPHA"), Entry("alpha")}),
       {"Alpha"},
       {kSkipped, kSkipped},
       false},
      {File(fifty_three), first_fifty, {kSkipped, kSkipped, kSkipped}, false},
      // A bad alias is dropped; the account stays.
      {File({Entry("a", "7"), Entry("b", "\" x\""), Entry("c", "\"a\\u0000b\"")}),
       {"a", "b", "c"},
       {},
       false},
      {File({"{\"name\":\"a\",\"password\":\"\"}", "{\"name\":\"b\",\"password\":\"AQ\"}",
             "{\"name\":\"c\",\"password\":\"A*ID\"}", "{\"name\":\"d d\",\"password\":\"AQID\"}",
             "{\"name\":\"\",\"password\":\"AQID\"}", "{\"name\":7,\"password\":\"AQID\"}",
             "{\"password\":\"AQID\"}", "{\"name\":\"e\"}", "{\"name\":\"f\",\"password\":[]}",
             "\"g\"", "null", Entry("ok")}),
       {"ok"},
       std::vector<std::string>(11, kSkipped),
       false},
      {File({}), {}, {}, false},
      {"{\"accounts\":[]}", {}, {}, false},
      {"{\"accounts\":[" + Entry("a") + ",]}", {}, {SetAside("not JSON")}, true},
      {"// saved\n" + File({Entry("a")}), {}, {SetAside("not JSON")}, true},
      {"", {}, {SetAside("not JSON")}, true},
      {File({Entry("a")}) + " x", {}, {SetAside("not JSON")}, true},
      {"{\"accounts\":[{\"name\":\"a\xff\"}]}", {}, {SetAside("not JSON")}, true},
      {too_deep, {}, {SetAside("not JSON")}, true},
      {deepest_array, {}, {SetAside("no accounts list")}, true},
      {"{\"format\":1}", {}, {SetAside("no accounts list")}, true},
      {"{\"accounts\":{}}", {}, {SetAside("no accounts list")}, true},
      {"[" + Entry("a") + "]", {}, {SetAside("no accounts list")}, true},
  };
  for (const Case& c : kCases) {
    // Every case rewrites the file and loads it with a new store.
    WriteText(Path(), c.content);
    AccountStore store = Store();
    std::vector<Sentence> problems;
    EXPECT_EQ(Names(store.Load(problems)), c.accounts) << c.content;
    EXPECT_EQ(English(problems), c.problems) << c.content;
    // The rename succeeds in each case here, so none turns the store read-only.
    EXPECT_FALSE(store.ReadOnly()) << c.content;
    if (c.set_aside) {
      EXPECT_FALSE(files::Exists(Path())) << c.content;
      // The aside file holds the exact original bytes.
      EXPECT_EQ(files::ReadFileCapped(folder_ / kAsideName, 1 << 20), c.content);
      // Removed so that the next case, at the same clock time, can use the same aside name.
      files::RemoveFile(folder_ / kAsideName);
    }
  }
}

TEST_F(AccountStoreTest, SizeCapAndAMissingFile) {
  AccountStore store = Store();
  std::vector<Sentence> problems;
  // A missing file gives no accounts and no problem.
  EXPECT_TRUE(store.Load(problems).empty());
  EXPECT_TRUE(problems.empty());

  // Padded with blanks to exactly the cap: read.
  std::string content = File({Entry("a")});
  // Blanks are JSON whitespace, so the padded file still parses and is exactly kMaxFileBytes long.
  content += std::string(AccountStore::kMaxFileBytes - content.size(), ' ');
  WriteText(Path(), content);
  EXPECT_EQ(Names(store.Load(problems)), std::vector<std::string>{"a"});
  EXPECT_TRUE(problems.empty());

  // One byte over the cap is caught by the size check before the read, and the file is set aside.
  WriteText(Path(), content + " ");
  EXPECT_TRUE(store.Load(problems).empty());
  EXPECT_EQ(English(problems), std::vector<std::string>{SetAside("larger than 262144 bytes")});
  // Only the aside file remains in the folder.
  EXPECT_EQ(NamesIn(folder_.path()), std::vector<std::string>{kAsideName});
  EXPECT_FALSE(store.ReadOnly());
  // The reason follows the language too.
  EXPECT_NE(problems[0](*Texts::ForCode("uk")).find(kAsideName), std::string::npos);
}

TEST_F(AccountStoreTest, AFileThatCannotBeReadOrMovedAsideIsNeverOverwritten) {
  // The set-aside name is taken: the damaged file stays and the store turns read-only.
  WriteText(Path(), "not json");
  // Taking the aside name in advance makes the rename fail.
  WriteText(folder_ / kAsideName, "earlier");
  AccountStore store = Store();
  std::vector<Sentence> problems;
  EXPECT_TRUE(store.Load(problems).empty());
  EXPECT_EQ(English(problems), std::vector<std::string>{kReadOnly});
  EXPECT_TRUE(store.ReadOnly());
  // An account with one sealed byte, used only for the refused save.
  const std::vector<Account> one{Account("a", {1}, "")};
  try {
    store.Save(one);
    FAIL() << "saved over accounts it could not read";
  } catch (const IOException& e) {
    EXPECT_EQ(e.Message(), "the saved accounts were not read this session; not overwriting them");
  }
  // Both files keep their contents: neither the load nor the refused save touched them.
  EXPECT_EQ(files::ReadFileCapped(Path(), 100), "not json");
  EXPECT_EQ(files::ReadFileCapped(folder_ / kAsideName, 100), "earlier");

  // Something that is no file at all cannot be read.
  files::RemoveFile(Path());
  // A directory at the file's path skips the size check and fails the read.
  files::CreateDirectory(Path());
  AccountStore other = Store();
  problems.clear();
  EXPECT_TRUE(other.Load(problems).empty());
  EXPECT_EQ(English(problems), std::vector<std::string>{kReadOnly});
  EXPECT_TRUE(other.ReadOnly());
  EXPECT_THROW(other.Save(one), IOException);
  // The directory is still there after the refused save.
  EXPECT_TRUE(files::StatNoFollow(Path())->type == files::EntryType::kDirectory);
}

TEST_F(AccountStoreTest, SaveWritesTheWholeFileAndLoadReadsItBack) {
  // The folder does not exist yet; Save creates it and its parent.
  const files::Path nested = folder_ / "Telvora" / "Launcher-test";
  AccountStore store(nested, protector_, clock_);
  const std::vector<Account> accounts{Account("Alpha", {1, 2, 3}, ""),
                                      Account("beta", {4}, "Главный")};
  store.Save(accounts);
  // Keys keep their order, and the alias appears only when set, as unescaped UTF-8. The bytes {4}
  // encode as "BA==", and the file ends with a newline.
  EXPECT_EQ(files::ReadFileCapped(nested / "accounts.json", 4096),
            "{\n"
            "  \"format\": 1,\n"
            "  \"accounts\": [\n"
            "    {\n"
            "      \"name\": \"Alpha\",\n"
            "      \"password\": \"AQID\"\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"beta\",\n"
            "      \"password\": \"BA==\",\n"
            "      \"alias\": \"Главный\"\n"
            "    }\n"
            "  ]\n"
            "}\n");
  std::vector<Sentence> problems;
  // Load reads back what Save wrote, with the same bytes under each password.
  const std::vector<Account> loaded = store.Load(problems);
  EXPECT_TRUE(problems.empty());
  ASSERT_EQ(Names(loaded), (std::vector<std::string>{"Alpha", "beta/Главный"}));
  EXPECT_EQ(loaded[0].Password(), (std::vector<std::uint8_t>{1, 2, 3}));
  // Deleting is saving without the account; an empty list is a valid file.
  store.Save(std::vector<Account>{});
  EXPECT_TRUE(store.Load(problems).empty());
  EXPECT_TRUE(problems.empty());
  // Only accounts.json is left: the atomic write leaves no other file behind.
  EXPECT_EQ(NamesIn(nested), std::vector<std::string>{"accounts.json"});
}

TEST_F(AccountStoreTest, CreateChecksInOrderAndSeals) {
  AccountStore store = Store();
  std::vector<Account> saved{Account("Player", {0xA5}, "")};
  struct Case {
    std::string name, password, alias;
    const char* problem;
  };
  // Each case fails on the first check in order. The too-long login beats the empty password, and
  // the empty password beats the bad alias. A control character survives trimming of the blanks
  // around it, 25 units exceed the alias limit, and "PLAYER" matches "Player" ignoring case.
  const Case kCases[] = {
      {std::string(15, 'x'), "", "\t", "A login has at most 14 characters."},
      {"new", "", "\t", "Enter the password."},
      {"new", "pw", " \x01 ", "A name cannot hold control characters."},
      {"new", "pw", std::string(25, 'x'), "A name has at most 24 characters."},
      {"PLAYER", "pw", "", "That account is already saved."},
  };
  for (const Case& c : kCases) {
    std::optional<Sentence> problem;
    EXPECT_FALSE(store.Create(c.name, c.password, c.alias, saved, problem)) << c.name;
    ASSERT_TRUE(problem) << c.name;
    EXPECT_EQ((*problem)(Texts::English()), c.problem);
  }

  std::optional<Sentence> problem;
  // Blanks around the alias are trimmed, and the password is sealed so that the test protector
  // opens it again.
  const auto created = store.Create("Second", "s3cret!", "  Alt  ", saved, problem);
  ASSERT_TRUE(created);
  EXPECT_FALSE(problem);
  EXPECT_EQ(created->Name(), "Second");
  EXPECT_EQ(created->Alias(), "Alt");
  EXPECT_EQ(protector_.Unprotect(created->Password()).view(), "s3cret!");
  // An alias of blanks only becomes no alias.
  const auto blank_alias = store.Create("Third", "pw", "   ", saved, problem);
  ASSERT_TRUE(blank_alias);
  EXPECT_EQ(blank_alias->Alias(), "");
  // Create leaves the list it checks against unchanged.
  EXPECT_EQ(saved.size(), 1u);

  // Fills the list to 50 so that the limit check is reached.
  for (int i = 1; saved.size() < AccountStore::kMaxAccounts; ++i) {
    saved.emplace_back("p" + std::to_string(i), std::vector<std::uint8_t>{1}, "");
  }
  EXPECT_FALSE(store.Create("Another", "pw", "", saved, problem));
  EXPECT_EQ((*problem)(Texts::English()), "At most 50 accounts can be saved.");

  protector_.fail = true;
  // With an empty list every check passes, so sealing is reached and its failure is thrown.
  EXPECT_THROW(store.Create("Fourth", "pw", "", {}, problem), IOException);
}

TEST_F(AccountStoreTest, EditKeepsOrReplacesTheSealedPassword) {
  AccountStore store = Store();
  const Account account("Player", {0xA5, 1, 2, 3}, "Main");
  std::optional<Sentence> problem;

  // An empty new password keeps the sealed bytes exactly.
  const auto renamed = store.Edit(account, " Alt ", "", problem);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->Name(), "Player");
  EXPECT_EQ(renamed->Alias(), "Alt");
  EXPECT_EQ(renamed->Password(), account.Password());

  // An empty alias clears it, and the new password is sealed.
  const auto repassworded = store.Edit(account, "", "n3w", problem);
  ASSERT_TRUE(repassworded);
  EXPECT_EQ(repassworded->Alias(), "");
  EXPECT_EQ(protector_.Unprotect(repassworded->Password()).view(), "n3w");

  // A newline is refused as a control character.
  EXPECT_FALSE(store.Edit(account, "a\nb", "", problem));
  EXPECT_EQ((*problem)(Texts::English()), "A name cannot hold control characters.");
  // A space lies outside 0x21 to 0x7E, so the password is refused.
  EXPECT_FALSE(store.Edit(account, "", "has blank", problem));
  EXPECT_EQ((*problem)(Texts::English()),
            "A password uses only English letters, digits and symbols, without spaces.");
}

// The platform's own protector under the store: what one run saves, the next opens.
TEST(AccountStoreWithUserProtectorTest, PasswordsSurviveARestartAndADamagedOneFailsAlone) {
  TempFolder folder;
  {
    // A protector for this folder; the second one made below, after the block ends, stands for the
    // next run.
    const auto protector = UserPasswordProtector(folder.path());
    AccountStore store(folder.path(), *protector);
    std::optional<Sentence> problem;
    const auto first = store.Create("First", "pa55word", "", {}, problem);
    const auto second = store.Create("Second", "0ther!", "", {}, problem);
    ASSERT_TRUE(first && second);
    // The sealed blob is longer than the 8-character plain password.
    EXPECT_GT(first->Password().size(), 8u);
    std::vector<Account> accounts{*first, *second};
    // A blob damaged on disk: the account still loads and fails only when opened.
    std::vector<std::uint8_t> damaged = second->Password();
    // Flips one bit in the middle of the sealed blob.
    damaged[damaged.size() / 2] ^= 0x01;
    // Take accepts the copy because the login matches, and swaps in the damaged blob.
    accounts[1].Take(Account("Second", damaged, ""));
    store.Save(accounts);
    // The first plain password does not appear in the saved text.
    EXPECT_EQ(files::ReadFileCapped(store.path(), 4096).find("pa55word"), std::string::npos);
  }
  const auto protector = UserPasswordProtector(folder.path());
  AccountStore store(folder.path(), *protector);
  std::vector<Sentence> problems;
  const std::vector<Account> loaded = store.Load(problems);
  // Loading does not unseal, so the damaged blob still loads without a problem.
  EXPECT_TRUE(problems.empty());
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(protector->Unprotect(loaded[0].Password()).view(), "pa55word");
  // Only opening the damaged blob fails, while the first account still opens.
  EXPECT_THROW(protector->Unprotect(loaded[1].Password()), IOException);
}

}  // namespace
}  // namespace kova::gate
