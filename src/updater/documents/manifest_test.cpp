/*
 * Exercises manifest parsing, the tier table, the path rules and the lock rule by comparing each
 * outcome with an exact message. A release is either made by the testkit builder from a
 * ManifestSpec or hand-laid as a JSON object by Chunk, File and Doc. Each table runs its cases in
 * a loop and streams the case name on failure. The tables expect "accepted" from RefusalOf when
 * Parse throws nothing, and otherwise the refusal text. Each case in the chunk table starts from a
 * document that parses and breaks exactly one rule.
 */
#include "updater/documents/manifest.h"

#include <gtest/gtest.h>

#include <functional>

#include "testkit/release/refusal.h"
#include "testkit/release/release_builder.h"
#include "testkit/release/test_keys.h"
#include "updater/documents/lock_rule.h"

namespace kova::updater {
namespace {

using testkit::FileSpec;
using testkit::ManifestSpec;
using testkit::RefusalOf;
using testkit::TkJson;

// A std::string copy of the empty-file hash, for File's sha parameter. Every file with an empty
// chunk list needs it, because File's default hash is not the empty one.
const std::string kEmptySha(KovaManifest::kEmptySha256);

// Builds the release from the spec and returns what Parse says about its manifest bytes only; the
// signature is not checked here.
std::string RefusalOfSpec(const ManifestSpec& spec) {
  const std::string bytes = testkit::BuildRelease(spec).manifest;
  return RefusalOf([&] { KovaManifest::Parse(bytes); });
}

// Every other field keeps its ManifestSpec default.
ManifestSpec WithFiles(std::vector<FileSpec> files) {
  ManifestSpec spec;
  spec.files = std::move(files);
  return spec;
}

TEST(KovaManifestTest, ReadsTheBuildersRelease) {
  ManifestSpec spec;
  spec.chunk_max = 4096;
  // With chunk_max 4096, 10000 bytes split into 4096 + 4096 + 1808, and the two full chunks hold
  // the same bytes.
  const std::string big(10000, 'x');  // three chunks, the first two identical
  std::string noise;
  // Varied bytes, so this file's content differs from the repeated 'x' of big.
  for (int i = 0; i < 5000; ++i) noise += static_cast<char>((i * 7919) >> 3);
  // Given unsorted and with mixed case. "system/Option.ini" passes as player because TierOf folds
  // case before matching the player file list.
  spec.files = {{"system/l2.exe", big},
                {"maps/a.unr", noise, "art"},
                {"system/empty.int", ""},
                {"system/Option.ini", "[x]", "player"},
                {"logs/a.txt", "log", "player"}};
  spec.source_commit = std::string(40, 'c');
  spec.stream = "beta";
  const testkit::BuiltRelease r = testkit::BuildRelease(spec);
  const Manifest m = KovaManifest::Parse(r.manifest);
  ASSERT_EQ(m.Files().size(), 5u);
  EXPECT_EQ(m.Files()[0].path, "logs/a.txt");  // sorted
  // Byte order puts 'O' (0x4F) before 'e' and 'l', so the exe comes last: logs, maps, Option.ini,
  // empty.int, l2.exe.
  const FileEntry& exe = m.Files()[4];
  EXPECT_EQ(exe.path, "system/l2.exe");
  EXPECT_EQ(exe.chunks.size(), 3u);
  EXPECT_EQ(exe.chunks[0], exe.chunks[1]);  // stored once
  EXPECT_EQ(m.Chunks().at(exe.chunks[0]).codec, "zstd");
  // The last chunk holds the remainder: 10000 - 8192 = 1808.
  EXPECT_EQ(m.Chunks().at(exe.chunks[2]).raw_size, 10000 - 2 * 4096);
  EXPECT_EQ(m.Files()[1].tier, Tier::Art);
  EXPECT_EQ(m.ChunkMax(), 4096);
  EXPECT_EQ(m.SourceCommit(), std::string(40, 'c'));
  EXPECT_EQ(m.Stream(), "beta");

  // A ring holding only the test release key, which is the key the builder signs with.
  const KeyRing ring({KovaPublicKey::FromSpki(testkit::TestKey::Release().Spki())});
  const SignedRelease signed_release = SignedRelease::Verify(r.manifest, r.signature, ring);
  EXPECT_EQ(signed_release.sha256, r.sha256);
  EXPECT_EQ(signed_release.key_ids, std::vector<std::string>{testkit::TestKey::Release().KeyId()});
  EXPECT_EQ(signed_release.manifest.Version(), 1);
  // One appended space changes the bytes, so KovaSign::Verify refuses before Parse runs. rfind at
  // position 0 checks that the message starts with the given prefix.
  EXPECT_EQ(RefusalOf([&] { SignedRelease::Verify(r.manifest + " ", r.signature, ring); })
                .rfind("the signature file is for other", 0),
            0u);
}

TEST(KovaManifestTest, FileRulesTable) {
  struct Case {
    const char* name;
    std::vector<FileSpec> files;
    std::string message;
  };
  // Some traces. "a" with the default protect tier fails the tier check first, since TierOf gives
  // nothing for a top-level non-log, non-player file. "con .ini" has the stem "con " and is
  // trimmed to "con". com0 has a digit outside 1..9, and con1 is four long but lacks a com/lpt
  // prefix. 7 + 234 = 241 characters exceeds 240, while 7 + 233 = 240 passes.
  const Case cases[] = {
      {"case collision", {{"system/option.ini", "a", "player"}, {"System/Option.ini", "b", "player"}},
       // code-point order puts "S" first, so the lower-case path is the later one
       "system/option.ini: same path as System/Option.ini on a case-insensitive disk"},
      {"file is a parent", {{"system/a", "x"}, {"system/a/b", "y"}},
       "system/a/b: a parent of it is also listed as a file"},
      {"parent in other case", {{"system/A", "x"}, {"system/a/b", "y"}},
       "system/a/b: a parent of it is also listed as a file"},
      {"child in other case", {{"system/a", "x"}, {"system/A/b", "y"}},
       "system/A/b: a parent of it is also listed as a file"},
      {"top-level file", {{"a", "x"}, {"a/b", "y"}},
       "a: tier 'protect', but \xc2\xa7" "3.4 puts it elsewhere"},
      {"run marker", {{"system/running.ini", "x", "player"}},
       "system/running.ini: the game's own run marker (L2.exe writes it at start, deletes it at "
       "a clean exit); no release ships it"},
      {"log under art", {{"textures/x.log", "x", "art"}},
       "textures/x.log: tier 'art', but \xc2\xa7" "3.4 puts it elsewhere"},
      {"log is player", {{"textures/x.log", "x", "player"}}, "accepted"},
      {"readme at top", {{"readme.txt", "x", "art"}},
       "readme.txt: tier 'art', but \xc2\xa7" "3.4 puts it elsewhere"},
      {"unknown tier", {{"system/a", "x", "code"}}, "system/a: unknown tier"},
      {"device name", {{"system/CON.txt", "x"}}, "files[0]: unsafe path: component 'CON.txt' is a Windows device name"},
      {"device with blank", {{"system/con .ini", "x"}},
       "files[0]: unsafe path: component 'con .ini' is a Windows device name"},
      {"lpt9", {{"system/lpt9", "x"}}, "files[0]: unsafe path: component 'lpt9' is a Windows device name"},
      {"com0 and con1", {{"system/com0", "x"}, {"system/con1", "y"}}, "accepted"},
      {"trailing dot", {{"system/a.", "x"}},
       "files[0]: unsafe path: component 'a.' ends in a dot or a space"},
      {"blank is safe", {{"system/a b", "x"}}, "accepted"},
      {"empty component", {{"system/a/", "x"}}, "files[0]: unsafe path: empty, . or .. component"},
      {"dot dot", {{"system/../x", "x"}}, "files[0]: unsafe path: empty, . or .. component"},
      {"accent", {{"system/caf\xc3\xa9", "x"}},
       "files[0]: unsafe path: component 'caf\xc3\xa9' has a character outside the safe set"},
      {"junk", {{"system/Thumbs.db", "x"}},
       "files[0]: unsafe path: component 'Thumbs.db' is desktop junk, not client content"},
      {"backslash", {{"system\\a", "x"}}, "files[0]: unsafe path: path is not relative with / separators"},
      {"colon", {{"system/a:b", "x"}}, "files[0]: unsafe path: path is not relative with / separators"},
      {"absolute", {{"/system/a", "x"}}, "files[0]: unsafe path: path is not relative with / separators"},
      {"too long", {{"system/" + std::string(234, 'a'), "x"}},
       "files[0]: unsafe path: path longer than 240 characters"},
      {"240 is fine", {{"system/" + std::string(233, 'a'), "x"}}, "accepted"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh default spec, so only its files differ.
    EXPECT_EQ(RefusalOfSpec(WithFiles(c.files)), c.message) << c.name;
  }
}

// Hand-laid documents for the chunk rules: ids need not be real hashes for the parser.
std::string Hex(char c) { return std::string(64, c); }

// One chunk-table value with the four keys the chunk table reads.
TkJson Chunk(std::string codec, std::int64_t size, std::int64_t raw_size, std::string raw_sha) {
  return TkJson()
      .Set("codec", std::move(codec))
      .Set("size", size)
      .Set("raw_size", raw_size)
      .Set("raw_sha256", std::move(raw_sha));
}

// The tier is always protect, so every path used with it sits under system/.
TkJson File(std::string path, std::int64_t size, TkJson::Array chunks,
            std::string sha = Hex('e')) {
  return TkJson()
      .Set("path", std::move(path))
      .Set("size", size)
      .Set("sha256", std::move(sha))
      .Set("tier", "protect")
      .Set("chunks", std::move(chunks));
}

// Chunk '1' is a full 4096-byte zstd chunk, '2' a 100-byte one, '3' a raw 50-byte one.
TkJson::Object Doc(TkJson::Array files) {
  // Format, kind and version are set to values that pass; chunk_max is 4096, the smallest value
  // the table's message allows.
  TkJson::Object o;
  o["format"] = 1;
  o["kind"] = "kova-client-manifest";
  o["version"] = 3;
  o["chunk_max"] = 4096;
  // Chunk '3' is raw with size == raw_size and id == raw_sha256, as the "raw id" case requires;
  // the two zstd chunks are stored smaller than their raw sizes.
  o["chunks"] = TkJson()
                    .Set(Hex('1'), Chunk("zstd", 10, 4096, Hex('a')))
                    .Set(Hex('2'), Chunk("zstd", 10, 100, Hex('b')))
                    .Set(Hex('3'), Chunk("raw", 50, 50, Hex('3')));
  o["files"] = std::move(files);
  return o;
}

// system/a uses the full chunk then the short one (4096 + 100 = 4196), and system/b uses chunk '3'
// (50). Every table chunk is referenced, so this base document parses.
TkJson::Array AllChunksUsed() {
  return {File("system/a", 4196, {Hex('1'), Hex('2')}), File("system/b", 50, {Hex('3')})};
}

TEST(KovaManifestTest, ChunkAndDocumentRulesTable) {
  struct Case {
    const char* name;
    std::function<void(TkJson::Object&)> change;
    std::string message;
  };
  // Replaces or adds one chunk entry in the base document's table.
  auto chunk = [](std::string id, TkJson value) {
    return [=](TkJson::Object& o) { o["chunks"].Set(id, value); };
  };
  auto files = [](TkJson::Array list) { return [=](TkJson::Object& o) { o["files"] = list; }; };
  // The expected messages name chunk '1' by the first sixteen characters of its id.
  const std::string c1 = "chunk 1111111111111111: ";
  // Traces: "duplicate" fails the strict sort check before the case collision check is reached. In
  // "first of two short", chunk '2' (100 bytes) is not last and is not 4096 long. In "sum", 4096 +
  // 100 = 4196 against 4195. In "unused chunk", three table chunks minus two used leaves one.
  const Case cases[] = {
      {"good", [](TkJson::Object&) {}, "accepted"},
      {"kind", [](TkJson::Object& o) { o["kind"] = "kova-manifest"; },
       "kind is not 'kova-client-manifest'"},
      {"format", [](TkJson::Object& o) { o["format"] = 2; }, "format is not 1"},
      {"missing key", [](TkJson::Object& o) { o.erase("version"); }, "manifest lacks version"},
      {"extra key", [](TkJson::Object& o) { o["x"] = 1; }, "manifest has unknown key x"},
      {"version", [](TkJson::Object& o) { o["version"] = 0; },
       "version must be an integer in 1..2^53-1"},
      {"chunk_max not a power of two", [](TkJson::Object& o) { o["chunk_max"] = 6000; },
       "chunk_max must be a power of two in 4096..16777216"},
      {"chunk_max too big", [](TkJson::Object& o) { o["chunk_max"] = 33554432; },
       "chunk_max must be a power of two in 4096..16777216"},
      {"source_commit", [](TkJson::Object& o) { o["source_commit"] = std::string(40, 'C'); },
       "source_commit must be a 40-hex git commit"},
      {"stream", [](TkJson::Object& o) { o["stream"] = "-x"; },
       "stream is not a stream id (1-32 of a-z, 0-9, -; not starting with -)"},
      {"chunks not object", [](TkJson::Object& o) { o["chunks"] = 1; }, "chunks is not an object"},
      {"chunk id", chunk(std::string(64, 'G'), Chunk("raw", 1, 1, Hex('a'))),
       "chunk id is not 64 lower-case hex"},
      {"chunk lacks", chunk(Hex('1'), TkJson().Set("codec", "raw")),
       "chunk 1111111111111111 lacks size"},
      {"codec", chunk(Hex('1'), Chunk("lz4", 10, 4096, Hex('a'))), c1 + "unknown codec"},
      {"sizes", chunk(Hex('1'), Chunk("zstd", 10, 4096, Hex('a')).Set("size", "10")),
       c1 + "sizes must be integers"},
      {"raw_size above chunk_max", chunk(Hex('1'), Chunk("zstd", 10, 4097, Hex('a'))),
       c1 + "raw_size outside 1..chunk_max"},
      {"stored size above host limit",
       [](TkJson::Object& o) {
         // raw_size equals chunk_max, so only the stored size of 26214401 breaks a rule in this
         // case.
         o["chunk_max"] = 16777216;
         o["chunks"].Set(Hex('1'), Chunk("zstd", 26214401, 16777216, Hex('a')));
       },
       c1 + "stored size outside 1..host limit"},
      {"raw_sha256", chunk(Hex('1'), Chunk("zstd", 10, 4096, "x")),
       c1 + "raw_sha256 is not 64 lower-case hex"},
      {"raw id", chunk(Hex('3'), Chunk("raw", 50, 50, Hex('a'))),
       "chunk 3333333333333333: a raw chunk must have size == raw_size and id == raw_sha256"},
      {"zstd not smaller", chunk(Hex('2'), Chunk("zstd", 100, 100, Hex('b'))),
       "chunk 2222222222222222: a zstd chunk must be smaller than its raw size"},
      {"no files", files({}), "files must be a non-empty list"},
      {"file not object", files({1}), "files[0] is not an object"},
      {"file key", files({File("system/a", 0, {}, kEmptySha).Set("mode", 1)}),
       "files[0] has unknown key mode"},
      {"path not string", files({File("system/a", 0, {}).Set("path", 5)}),
       "files[0]: unsafe path: empty path"},
      {"unsorted", files({File("system/b", 50, {Hex('3')}), File("system/a", 4196, {Hex('1'), Hex('2')})}),
       "system/a: files are not strictly sorted by path"},
      {"duplicate", files({File("system/a", 50, {Hex('3')}), File("system/a", 50, {Hex('3')})}),
       "system/a: files are not strictly sorted by path"},
      {"size", files({File("system/a", -1, {})}), "system/a: size must be a non-negative integer"},
      {"sha", files({File("system/a", 0, {}, "x")}), "system/a: sha256 is not 64 lower-case hex"},
      {"chunks not list", files({File("system/a", 0, {}).Set("chunks", 1)}),
       "system/a: chunks is not a list"},
      {"unknown chunk", files({File("system/a", 1, {Hex('9')})}),
       "system/a: chunk 0 is not in the chunk table"},
      {"first of two short", files({File("system/a", 150, {Hex('2'), Hex('3')})}),
       "system/a: chunk 0 is not the last and is not chunk_max long"},
      {"only chunk short", files({File("system/a", 4196, {Hex('1'), Hex('2')}), File("system/b", 50, {Hex('3')})}),
       "accepted"},
      {"sum", files({File("system/a", 4195, {Hex('1'), Hex('2')}), File("system/b", 50, {Hex('3')})}),
       "system/a: chunks add up to 4196 bytes, the file is 4195"},
      {"size 0 with a chunk", files({File("system/a", 0, {Hex('3')})}),
       "system/a: chunks add up to 50 bytes, the file is 0"},
      {"empty file", files({File("system/a", 4196, {Hex('1'), Hex('2')}), File("system/b", 50, {Hex('3')}),
                            File("system/c", 0, {}, kEmptySha)}),
       "accepted"},
      {"empty file hash", files({File("system/a", 0, {})}), "system/a: an empty file must hash as empty"},
      {"unused chunk", files({File("system/a", 4196, {Hex('1'), Hex('2')})}),
       "1 chunk(s) in the table are referenced by no file"},
  };
  for (const Case& c : cases) {
    // The base document is rebuilt for every case, so one case's change never leaks into the next.
    TkJson::Object doc = Doc(AllChunksUsed());
    c.change(doc);
    // Written back to bytes, since Parse reads the document's text rather than the object.
    const std::string bytes = TkJson(doc).Write();
    EXPECT_EQ(RefusalOf([&] { KovaManifest::Parse(bytes); }), c.message) << c.name;
  }
  // One byte over kMaxBytes; the size check runs before any JSON parsing, so the blank content
  // never matters.
  EXPECT_EQ(RefusalOf([] { KovaManifest::Parse(std::string(67108865, ' ')); }),
            "manifest is larger than 67108864 bytes");
}

TEST(KovaManifestTest, TierTable) {
  struct TierCase {
    std::string path;
    std::optional<Tier> tier;
  };
  // "system/sub/option.ini" is protect because player files match only their full path. "logs" has
  // no slash, so it is not in a player folder and gets no tier. "error.LOG" is player through the
  // case-insensitive ".log" suffix.
  const TierCase cases[] = {
      {"system/l2.exe", Tier::Protect}, {"L2TEXT/a.dat", Tier::Protect},
      {"maps/a.unr", Tier::Art},         {"Textures/sub/a.utx", Tier::Art},
      {"textures/x.log", Tier::Player},  {"error.LOG", Tier::Player},
      {"logs/a.txt", Tier::Player},      {"screenshot/a.bmp", Tier::Player},
      {"system/Option.ini", Tier::Player}, {"system/sub/option.ini", Tier::Protect},
      {"readme.txt", std::nullopt},      {"logs", std::nullopt},
      {"other/a", std::nullopt},         {"", std::nullopt},
  };
  for (const TierCase& c : cases) EXPECT_EQ(KovaManifest::TierOf(c.path), c.tier) << c.path;
  EXPECT_EQ(KovaManifest::TierName(Tier::Art), "art");
  EXPECT_TRUE(KovaManifest::IsJunk("DESKTOP.INI"));
  EXPECT_TRUE(KovaManifest::IsNeverShipped("System/Running.ini"));
  // Unlike TierOf, IsPlayerFilePath does not fold case, so the mixed-case name is not found.
  EXPECT_FALSE(KovaManifest::IsPlayerFilePath("system/Option.ini"));  // exactly as passed
  EXPECT_TRUE(KovaManifest::IsTierDir("voice"));
  // IsTierDir compares exactly too, so only the lower-case folder name matches.
  EXPECT_FALSE(KovaManifest::IsTierDir("Voice"));
  EXPECT_TRUE(KovaManifest::IsPlayerDir("screenshot"));
}

TEST(LockRuleTest, LockedFilesTable) {
  // A backslash separator and upper-case folders still lock, because IsLocked folds case and
  // accepts both separators.
  for (const char* locked : {"system/l2.exe", "SYSTEM\\Engine.dll", "l2text/a.dat"}) {
    EXPECT_TRUE(LockRule::IsLocked(locked)) << locked;
  }
  // Open because each one is nested, a folder alone, absolute, a player file, a log, desktop junk,
  // or outside system and l2text.
  for (const char* open : {"system/sub/x.dll", "system/", "/system/x", "system/Option.ini",
                           "system/a.LOG", "l2text/option.ini", "system/desktop.ini",
                           "maps/a.unr", "system"}) {
    EXPECT_FALSE(LockRule::IsLocked(open)) << open;
  }
  // Only ASCII letters fold: 'X' becomes 'x' while the two bytes of the accented letter stay as
  // they are.
  EXPECT_EQ(LockRule::AsciiFold("SyStem/\xc3\x89X"), "system/\xc3\x89x");
}

}  // namespace
}  // namespace kova::updater
