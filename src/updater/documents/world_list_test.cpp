/*
 * Tests the world list: parsing the builder's default list, each document and name rule with its
 * exact refusal message, how StatusOf merges a list with a head, and Read's outcomes against a
 * built release and a test folder. Documents come from testkit builders. A test edits a
 * WorldListSpec before building it, and RefusalOf turns a refusal into its message for comparison.
 */
#include "updater/documents/world_list.h"

#include <gtest/gtest.h>

#include <functional>

#include "testkit/release/head_builder.h"
#include "testkit/release/refusal.h"
#include "testkit/release/release_builder.h"
#include "testkit/updater/test_folder.h"

namespace kova::updater {
namespace {

using testkit::RefusalOf;
using testkit::TkJson;
using testkit::WorldListSpec;

// The builder's default list holds two worlds, the second being giran with server id 2.
TEST(WorldListTest, ReadsTheBuildersList) {
  const WorldList list = WorldList::Parse(testkit::BuildWorldList());
  ASSERT_EQ(list.Worlds().size(), 2u);
  EXPECT_EQ(list.Worlds()[1].id, "giran");
  EXPECT_EQ(list.Worlds()[1].name, "Giran");
  EXPECT_EQ(list.Worlds()[1].server_id, 2);
}

TEST(WorldListTest, DocumentRulesTable) {
  struct Case {
    const char* name;
    std::function<void(WorldListSpec&)> change;
    std::string message;
  };
  // Wraps an edit of the raw JSON object as a spec change, for cases that break the document's
  // shape rather than a single world.
  auto edit = [](std::function<void(TkJson::Object&)> f) {
    return [=](WorldListSpec& s) { s.edit = f; };
  };
  // The "twice" cases show that the default first world has id aden and server id 1. Copying
  // either value into worlds[1] triggers the duplicate rule at index 1.
  const Case cases[] = {
      {"extra key", edit([](TkJson::Object& o) { o["x"] = 1; }),
       "world list must have exactly the keys format, kind, worlds"},
      {"format", edit([](TkJson::Object& o) { o["format"] = 2; }),
       "the world list's format is not 1"},
      {"kind", edit([](TkJson::Object& o) { o["kind"] = "worlds"; }),
       "kind is not 'kova-worlds'"},
      {"no worlds", [](WorldListSpec& s) { s.worlds.clear(); },
       "worlds must be a list of 1..32 worlds"},
      {"33 worlds",
       [](WorldListSpec& s) {
         s.worlds.clear();
         // Ids w1..w33 and server ids 1..33 are all distinct and valid, so only the count of 33
         // breaks a rule.
         for (int i = 1; i <= 33; ++i) s.worlds.push_back({"w" + std::to_string(i), "W", i});
       },
       "worlds must be a list of 1..32 worlds"},
      {"world keys",
       edit([](TkJson::Object& o) { o["worlds"] = TkJson::Array{TkJson().Set("id", "a")}; }),
       "worlds[0] must have exactly the keys id, name, server_id"},
      {"id", [](WorldListSpec& s) { s.worlds[1].id = "Giran"; },
       "worlds[1].id is not a world id (1-32 of a-z, 0-9, -; not starting with -)"},
      {"id twice", [](WorldListSpec& s) { s.worlds[1].id = "aden"; },
       "worlds[1].id aden is listed twice"},
      {"name", [](WorldListSpec& s) { s.worlds[0].name = "a\nb"; },
       "worlds[0]: the name holds a line break"},
      {"server id 0", [](WorldListSpec& s) { s.worlds[0].server_id = 0; },
       "worlds[0].server_id must be an integer in 1..255"},
      {"server id 256", [](WorldListSpec& s) { s.worlds[0].server_id = 256; },
       "worlds[0].server_id must be an integer in 1..255"},
      {"server id twice", [](WorldListSpec& s) { s.worlds[1].server_id = 1; },
       "worlds[1].server_id 1 is listed twice"},
  };
  // Each case starts from a fresh default spec, so only its own change can cause the refusal.
  for (const Case& c : cases) {
    WorldListSpec spec;
    c.change(spec);
    const std::string bytes = testkit::BuildWorldList(spec);
    EXPECT_EQ(RefusalOf([&] { WorldList::Parse(bytes); }), c.message) << c.name;
  }
  std::string bytes = testkit::BuildWorldList();
  // Swapping the quoted "Aden" for 1 leaves valid JSON with a number as the name. The bytes are
  // edited after building to get there.
  bytes.replace(bytes.find("\"Aden\""), 6, "1");
  EXPECT_EQ(RefusalOf([&] { WorldList::Parse(bytes); }), "worlds[0]: the name is not a string");
  // This is one byte over kMaxBytes, and the spaces are never parsed because the cap is checked
  // first.
  EXPECT_EQ(RefusalOf([] { WorldList::Parse(std::string(16385, ' ')); }),
            "the world list is larger than 16384 bytes");
}

TEST(WorldListTest, NameRulesTable) {
  struct Case {
    std::string name;
    std::string problem;  // empty: none
  };
  const Case cases[] = {
      {std::string(32, 'n'), ""},
      {"\xc3\x89toile du Nord", ""},
      {std::string(33, 'n'), "the name is not 1..32 characters"},
      {"", "the name is not 1..32 characters"},
      {"\xf0\x9f\x98\x80", "the name holds a character outside the Basic Multilingual Plane or a "
                           "surrogate"},
      {"a\xe2\x80\xa8" "b", "the name holds a line break"},  // U+2028
      {"\xc2\xa0" "Aden", "the name starts or ends with a space"},  // no-break space
      {"Aden ", "the name starts or ends with a space"},
      {"www.aden", "the name breaks the notes rules: notes hold a link (\"://\", \"//\", "
                   "\":\\\\\" or \"www.\"); patch notes carry no links (\xc2\xa7" "3.3)"},
      {"a\tb", "the name breaks the notes rules: notes hold U+0009, a control, format or bidi "
               "character (only a newline is allowed)"},
  };
  for (const Case& c : cases) {
    // value_or("") turns "no problem" into the empty string the table uses for it.
    EXPECT_EQ(WorldList::NameProblem(std::string_view(c.name)).value_or(""), c.problem) << c.name;
  }
  // A lone trailing surrogate is given directly as UTF-16 and hits the same surrogate rule.
  const std::u16string lone = u"a\xDC00";
  EXPECT_EQ(WorldList::NameProblem(std::u16string_view(lone)).value_or(""),
            "the name holds a character outside the Basic Multilingual Plane or a surrogate");
}

TEST(WorldListTest, StatusOfCombinesListAndHead) {
  const World aden{"aden", "Aden", 1};
  const World dion{"dion", "Dion", 3};
  testkit::HeadSpec spec;
  spec.format = 2;
  // The head marks aden as in maintenance and giran as up, and does not list dion.
  spec.worlds = {{"aden", "maintenance"}, {"giran", "up"}};
  const Head head = KovaHead::Parse(testkit::BuildHead(spec));
  // aden is up without a head and in maintenance with one. dion, missing from the head, is up.
  EXPECT_EQ(WorldList::StatusOf(aden, nullptr), WorldStatus::Up);
  EXPECT_EQ(WorldList::StatusOf(aden, &head), WorldStatus::Maintenance);
  EXPECT_EQ(WorldList::StatusOf(dion, &head), WorldStatus::Up);
  // With the head's own maintenance flag set, even giran, which is listed as up, reports
  // maintenance.
  spec.maintenance = true;
  const Head down = KovaHead::Parse(testkit::BuildHead(spec));
  EXPECT_EQ(WorldList::StatusOf(World{"giran", "Giran", 2}, &down), WorldStatus::Maintenance);
}

// Each test gets its own folder. problem_ receives Read's problem text and is overwritten by every
// call.
class WorldListReadTest : public ::testing::Test {
 protected:
  // A release listing `list` as system/kova-worlds.json in `tier`, its manifest parsed.
  // (The tier table puts every "system/" file in the protect tier, so a parsed manifest cannot
  // list it elsewhere.)
  Manifest Release(const std::string& list) {
    testkit::ManifestSpec spec;
    // The manifest's size and hash for the list come from `list`, not from the folder, so a test
    // can put other bytes on disk.
    spec.files = {{"system/kova-worlds.json", list}, {"system/l2.exe", "MZ"}};
    return KovaManifest::Parse(testkit::BuildRelease(spec).manifest);
  }
  std::optional<WorldList> Read(const Manifest& m) {
    return WorldList::Read(folder_.path(), m, problem_);
  }

  TestFolder folder_;
  std::optional<std::string> problem_;
};

TEST_F(WorldListReadTest, ReadsTheSignedFile) {
  const std::string list = testkit::BuildWorldList();
  // The folder holds the very bytes the release lists, so both size and hash match.
  folder_.Touch("system/kova-worlds.json", list);
  auto read = Read(Release(list));
  ASSERT_TRUE(read.has_value()) << problem_.value_or("");
  EXPECT_EQ(read->Worlds().size(), 2u);
  EXPECT_FALSE(problem_);
}

TEST_F(WorldListReadTest, ProblemsTable) {
  const std::string list = testkit::BuildWorldList();
  std::string other = list;
  // Replacing the first letter of "Aden" keeps the length, so only the hash tells the two files
  // apart.
  other[other.find("Aden")] = 'E';
  const std::string prefix = "system/kova-worlds.json: ";

  testkit::ManifestSpec without;
  // A release without the list gives no result and no problem.
  EXPECT_FALSE(Read(KovaManifest::Parse(testkit::BuildRelease(without).manifest)));
  EXPECT_FALSE(problem_);  // no list, no problem

  // The file is listed but missing from the folder. The path appears twice because the read's own
  // message already starts with it.
  EXPECT_FALSE(Read(Release(list)));
  EXPECT_EQ(problem_.value_or(""),
            prefix + "system/kova-worlds.json: missing (" +
                (folder_.path() / "system" / "kova-worlds.json").string() + ")");

  folder_.Touch("system/kova-worlds.json", other);
  EXPECT_FALSE(Read(Release(list)));
  EXPECT_EQ(problem_.value_or(""), prefix + "the file is not the one the release signed");

  // Oversized content fails inside the capped read, before the size and hash are compared.
  folder_.Touch("system/kova-worlds.json", std::string(16385, ' '));
  EXPECT_FALSE(Read(Release(list)));
  EXPECT_EQ(problem_.value_or(""), prefix + "system/kova-worlds.json: larger than 16384 bytes");

  // Signed but refused by the document rules.
  WorldListSpec bad_spec;
  // 300 is above the 255 limit. The release lists these same bytes, so size and hash match and the
  // refusal comes from Parse.
  bad_spec.worlds = {{"aden", "Aden", 300}};
  const std::string bad = testkit::BuildWorldList(bad_spec);
  folder_.Touch("system/kova-worlds.json", bad);
  EXPECT_FALSE(Read(Release(bad)));
  EXPECT_EQ(problem_.value_or(""), prefix + "worlds[0].server_id must be an integer in 1..255");
}

}  // namespace
}  // namespace kova::updater
