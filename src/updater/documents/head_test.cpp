/*
 * Tests KovaHead through the testkit head builder: a default HeadSpec is changed per case, built
 * into bytes and parsed, and RefusalOf turns the call into its refusal message, which the tables
 * compare against "accepted" for heads that should pass. Table tests cover the document rules, the
 * notes rules and the freshness bounds. Further tests check that Verify judges signature, then
 * document, then freshness, and check the world id grammar. The messages show the test epoch T as
 * 1704067200, and the default head is issued at T and expires an hour later.
 */
#include "updater/documents/head.h"

#include <gtest/gtest.h>

#include <functional>

#include "testkit/release/envelope_writer.h"
#include "testkit/release/head_builder.h"
#include "testkit/release/refusal.h"
#include "testkit/release/test_keys.h"

namespace kova::updater {
namespace {

using testkit::HeadSpec;
using testkit::kTestEpoch;
using testkit::RefusalOf;
using testkit::TkJson;

// One table row: a label for failure output, a change applied to the builder's default spec, and
// the exact refusal expected, or "accepted".
struct Case {
  const char* name;
  std::function<void(HeadSpec&)> change;
  std::string message;
};

// Each row starts from a fresh default spec, so no change carries over into the next row.
std::string RefusalOfSpec(const Case& c) {
  HeadSpec spec;
  c.change(spec);
  const std::string bytes = testkit::BuildHead(spec);
  return RefusalOf([&] { KovaHead::Parse(bytes); });
}

void RunTable(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(RefusalOfSpec(c), c.message) << c.name;
}

// A ring holding only the status test key; a head signed by any other test key fails against it.
KeyRing StatusRing() {
  return KeyRing({KovaPublicKey::FromSpki(testkit::TestKey::Status().Spki())});
}

// Format 1 defaults leave next, worlds and stream absent, and Worlds still yields an empty map.
// Format 2 fills all three and maps the status names onto WorldStatus.
TEST(KovaHeadTest, ReadsTheBuildersDefaultsInBothFormats) {
  const Head one = KovaHead::Parse(testkit::BuildHead());
  EXPECT_EQ(one.Format(), 1);
  EXPECT_EQ(one.Issued(), kTestEpoch);
  EXPECT_EQ(one.ManifestSha256(), std::string(64, 'a'));
  EXPECT_TRUE(one.Worlds().empty());
  EXPECT_FALSE(one.Next() || one.Stream());

  HeadSpec spec;
  spec.format = 2;
  spec.kill = true;
  spec.maintenance = true;
  spec.next = testkit::ReleaseRefSpec{std::string(64, 'b'), 10, 2};
  spec.worlds = {{"giran", "maintenance"}, {"aden", "up"}};
  spec.stream = "beta-2";
  const Head two = KovaHead::Parse(testkit::BuildHead(spec));
  EXPECT_TRUE(two.Kill() && two.Maintenance());
  EXPECT_EQ(two.Next()->version, 2);
  EXPECT_EQ(two.Worlds().at("giran"), WorldStatus::Maintenance);
  EXPECT_EQ(two.Worlds().at("aden"), WorldStatus::Up);
  EXPECT_EQ(two.Stream(), "beta-2");
  EXPECT_EQ(two.Notes(), spec.notes);
}

// Format 1 must carry exactly its eight keys, so next, worlds or stream in a format 1 head gives
// the exact-keys message rather than a named one. Bounds are tried on both sides: a lifetime of
// 604800 s passes and 604801 fails, and a manifest size of 67108864 passes while one more fails.
TEST(KovaHeadTest, DocumentRulesTable) {
  const std::string exact =
      "head must have exactly the keys expires, format, issued, kill, kind, maintenance, "
      "manifest, notes";
  // set and drop install an edit on the built JSON object, for faults the spec fields cannot
  // express, such as a wrong value type or an extra key.
  auto set = [](std::string key, TkJson value) {
    return [=](HeadSpec& s) { s.edit = [=](TkJson::Object& o) { o[key] = value; }; };
  };
  auto drop = [](std::string key) {
    return [=](HeadSpec& s) { s.edit = [=](TkJson::Object& o) { o.erase(key); }; };
  };
  const testkit::ReleaseRefSpec next{std::string(64, 'b'), 10, 2};
  RunTable({
      {"format 1 with next", [&](HeadSpec& s) { s.next = next; }, exact},
      {"format 1 with worlds", [](HeadSpec& s) { s.worlds = {{"aden", "up"}}; }, exact},
      {"format 1 with stream", [](HeadSpec& s) { s.stream = "x"; }, exact},
      {"format 2 with all", [&](HeadSpec& s) {
         // In format 2 the same three fields that format 1 refuses are accepted together.
         s.format = 2; s.next = next; s.worlds = {{"aden", "up"}}; s.stream = "x"; }, "accepted"},
      {"format 3", [](HeadSpec& s) { s.format = 3; }, "format is not 1 or 2"},
      {"format missing", drop("format"), "format is not 1 or 2"},
      {"extra key", set("extra", 1), exact},
      {"missing notes", drop("notes"), exact},
      {"kind", set("kind", "kova-heads"), "kind is not 'kova-head'"},
      {"issued 0", [](HeadSpec& s) { s.issued = 0; },
       "issued must be an integer in 1..2^53-1 (Unix seconds)"},
      {"expires 2^53", [](HeadSpec& s) { s.expires = std::int64_t{1} << 53; },
       "expires must be an integer in 1..2^53-1 (Unix seconds)"},
      {"expires == issued", [](HeadSpec& s) { s.expires = s.issued; },
       "expires - issued is 0 s; it must be in 1..604800 (7 days)"},
      {"lifetime 7 days", [](HeadSpec& s) { s.expires = s.issued + 604800; }, "accepted"},
      {"lifetime 7 days + 1", [](HeadSpec& s) { s.expires = s.issued + 604801; },
       "expires - issued is 604801 s; it must be in 1..604800 (7 days)"},
      {"expires before issued", [](HeadSpec& s) { s.expires = s.issued - 5; },
       "expires - issued is -5 s; it must be in 1..604800 (7 days)"},
      {"maintenance", set("maintenance", 0), "maintenance must be true or false"},
      {"kill", set("kill", "true"), "kill must be true or false"},
      {"notes", set("notes", 1), "notes are not a string"},
      {"manifest not object", set("manifest", 1), "head.manifest is not an object"},
      {"manifest keys", set("manifest", TkJson().Set("sha256", std::string(64, 'a'))),
       "head.manifest must have exactly the keys sha256, size, version"},
      {"manifest sha", [](HeadSpec& s) { s.manifest.sha256 = std::string(64, 'A'); },
       "head.manifest.sha256 is not 64 lower-case hex"},
      {"manifest size 0", [](HeadSpec& s) { s.manifest.size = 0; },
       "head.manifest.size is not in 1..67108864"},
      {"manifest size max", [](HeadSpec& s) { s.manifest.size = 67108864; }, "accepted"},
      {"manifest size max + 1", [](HeadSpec& s) { s.manifest.size = 67108865; },
       "head.manifest.size is not in 1..67108864"},
      {"manifest version", [](HeadSpec& s) { s.manifest.version = 0; },
       "head.manifest.version must be an integer in 1..2^53-1"},
      {"next not above", [&](HeadSpec& s) { s.format = 2; s.next = next; s.next->version = 1; },
       "head.next.version is not above head.manifest.version"},
      {"next same manifest",
       [&](HeadSpec& s) { s.format = 2; s.next = next; s.next->sha256 = s.manifest.sha256; },
       "head.next names the same manifest as head.manifest"},
      {"next bad ref", [&](HeadSpec& s) { s.format = 2; s.next = next; s.next->size = 0; },
       "head.next.size is not in 1..67108864"},
      {"worlds empty", [](HeadSpec& s) {
         // An empty worlds object is refused just as 33 worlds are; the allowed count is 1..32.
         s.format = 2; s.edit = [](TkJson::Object& o) { o["worlds"] = TkJson::Object{}; }; },
       "head.worlds must be an object of 1..32 worlds"},
      {"33 worlds", [](HeadSpec& s) {
         s.format = 2;
         for (int i = 0; i < 33; ++i) s.worlds["w" + std::to_string(i)] = "up"; },
       "head.worlds must be an object of 1..32 worlds"},
      {"world id", [](HeadSpec& s) { s.format = 2; s.worlds = {{"-aden", "up"}}; },
       "head.worlds holds a key that is not a world id (1-32 of a-z, 0-9, -; not starting "
       "with -)"},
      {"world status", [](HeadSpec& s) { s.format = 2; s.worlds = {{"aden", "down"}}; },
       "head.worlds[aden] must be one of up, maintenance"},
      {"stream", [](HeadSpec& s) { s.format = 2; s.stream = "Beta"; },
       "head.stream is not a stream id (1-32 of a-z, 0-9, -; not starting with -)"},
  });
  // 65537 bytes is one over kMaxBytes. The spaces would not parse either, so the size message
  // shows that size is judged first.
  EXPECT_EQ(RefusalOf([] { KovaHead::Parse(std::string(65537, ' ')); }),
            "head is larger than 65536 bytes");
  EXPECT_EQ(RefusalOf([] { KovaHead::Parse("[]\n"); }), "head is not an object");
}

TEST(KovaHeadTest, NotesRulesTable) {
  const std::string link =
      "notes hold a link (\"://\", \"//\", \":\\\\\" or \"www.\"); patch notes carry no links "
      "(\xc2\xa7" "3.3)";
  const std::string u1f600 = "\xf0\x9f\x98\x80";
  // 3999 ASCII letters, one short of the 4000 code-point limit, so whatever follows decides the
  // length case.
  std::string max_notes;
  for (int i = 0; i < 3999; ++i) max_notes += "a";
  struct NotesCase {
    std::string notes;
    std::string problem;  // empty: none
  };
  // Rows with an empty problem must pass. The spaced-out "w w w . x" and "a/b: 5 km." show that a
  // lone slash, colon or dot is not a link.
  const NotesCase cases[] = {
      {"line one\nline two", ""},
      {max_notes + u1f600, ""},  // a character above U+FFFF counts once
      {max_notes + "ab", "notes are longer than 4000 characters"},
      {"a\rb", "notes hold U+000D, a control, format or bidi character (only a newline is "
               "allowed)"},
      {"a\xe2\x80\x8f", "notes hold U+200F, a control, format or bidi character (only a "
                        "newline is allowed)"},
      {"\xf3\xb0\x80\x80", "notes hold U+F0000, a control, format or bidi character (only a "
                           "newline is allowed)"},
      {"see WWW.example", link},
      {"\xef\xbd\x97\xef\xbd\x97\xef\xbd\x97.x", link},  // fullwidth w folds to w
      {"www\xe2\x80\xa4x", link},                       // one dot leader
      {"either//or", link},
      {"a \xe2\x88\x95\xe2\x81\x84 b", link},  // division slash, fraction slash
      {"c:\\\\x", link},
      {"http\xef\xbc\x9a//x", link},  // fullwidth colon
      {"w w w . x", ""},
      {"a/b: 5 km.", ""},
  };
  for (const NotesCase& c : cases) {
    EXPECT_EQ(KovaHead::NotesProblem(std::string_view(c.notes)).value_or(""), c.problem)
        << c.notes;
  }
  // A lone surrogate (only an escape in a document can carry one) is a Surrogate code point.
  const std::u16string lone = u"ab\xD800" u"c";
  EXPECT_EQ(KovaHead::NotesProblem(std::u16string_view(lone)).value_or(""),
            "notes hold U+D800, a control, format or bidi character (only a newline is allowed)");
  // In a head, the notes problem is the refusal as it comes.
  std::string bytes = testkit::BuildHead();
  // Swaps the default notes word for the JSON escape of a lone lead surrogate, so the parsed notes
  // carry U+D800. Parse then reports NotesProblem's message unchanged.
  bytes.replace(bytes.find("Welcome"), 7, "\\ud800");
  EXPECT_EQ(RefusalOf([&] { KovaHead::Parse(bytes); }),
            "notes hold U+D800, a control, format or bidi character (only a newline is allowed)");
}

TEST(KovaHeadTest, FreshnessBoundaries) {
  const Head head = KovaHead::Parse(testkit::BuildHead());  // issued T, expires T + 3600
  const std::int64_t t = kTestEpoch;
  struct FreshCase {
    std::int64_t now;
    std::int64_t min_issued;
    std::string message;
  };
  // Now reaching expires is refused: T+3599 passes, T+3600 fails. Issue may be at most 86400 s
  // ahead of now: now T-86400 passes, T-86401 fails. The floor admits an equal issued time and
  // refuses a lower one. The last row is both expired and below the floor, and expiry is the one
  // reported.
  const FreshCase cases[] = {
      {t + 3599, 0, "accepted"},
      {t + 3600, 0, "head expired at 1704070800, it is now 1704070800"},
      {t - 86400, 0, "accepted"},
      {t - 86401, 0, "head issued at 1704067200, more than a day in the future of 1703980799"},
      {t, t, "accepted"},
      {t, t + 1,
       "head issued at 1704067200 is older than one already accepted (1704067201): replayed"},
      {t + 4000, t + 1, "head expired at 1704070800, it is now 1704071200"},  // expiry first
  };
  for (const FreshCase& c : cases) {
    EXPECT_EQ(RefusalOf([&] { KovaHead::CheckFresh(head, c.now, c.min_issued); }), c.message)
        << c.now << " " << c.min_issued;
  }
}

TEST(KovaHeadTest, VerifyChecksSignatureThenDocumentThenFreshness) {
  const std::string head = testkit::BuildHead();
  const KeyRing ring = StatusRing();
  // 999 ms past T, so UnixNow must round down to T rather than up.
  ManualClock clock(FromUnixMillis(kTestEpoch * 1000 + 999));
  EXPECT_EQ(KovaHead::UnixNow(clock), kTestEpoch);
  EXPECT_EQ(KovaHead::Verify(head, testkit::SignHead(head), ring, clock, 0).Issued(), kTestEpoch);

  const std::string other_type = testkit::WriteEnvelope(
      testkit::kHeadType, head,
      {.signers = {&testkit::TestKey::Status()}, .fault = testkit::EnvelopeFault::kWrongType});
  // A status-key envelope for the wrong content type is refused with a head.sig message even
  // though the head is valid, so the signature is judged before the document.
  EXPECT_EQ(RefusalOf([&] { KovaHead::Verify(head, other_type, ring, kTestEpoch, 0); }),
            "head.sig: signature is for 'application/vnd.kova.client-manifest+json', not "
            "'application/vnd.kova.head+json'");
  // Signed by the release key, which does not sign heads.
  const std::string by_release = testkit::WriteEnvelope(testkit::kHeadType, head);
  // Only the head.sig prefix is pinned here; the rest of the message is not fixed by this test.
  EXPECT_EQ(RefusalOf([&] { KovaHead::Verify(head, by_release, ring, kTestEpoch, 0); })
                .rfind("head.sig: ", 0),
            0u);
  // Valid signature and document, but a floor one above issued: the replay refusal shows that
  // freshness is judged last.
  EXPECT_EQ(RefusalOf([&] { KovaHead::Verify(head, testkit::SignHead(head), ring, clock,
                                             kTestEpoch + 1); }),
            "head issued at 1704067200 is older than one already accepted (1704067201): "
            "replayed");
}

TEST(KovaHeadTest, WorldIdGrammar) {
  // 32 characters is the longest accepted. The bad list holds its 33-character twin, an uppercase
  // letter, an underscore, a space and a two-byte UTF-8 letter.
  for (const char* good : {"a", "0", "aden-2", "abcdefghijklmnopqrstuvwxyz012345"}) {
    EXPECT_TRUE(KovaHead::IsWorldId(good)) << good;
  }
  for (const char* bad : {"", "-a", "Aden", "a_b", "a b", "abcdefghijklmnopqrstuvwxyz0123456",
                          "\xc3\xa9"}) {
    EXPECT_FALSE(KovaHead::IsWorldId(bad)) << bad;
  }
}

}  // namespace
}  // namespace kova::updater
