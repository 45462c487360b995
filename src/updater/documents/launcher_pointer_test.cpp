/*
 * Tests the pointer parser on pointers built by the test release builder and on pointers laid out
 * by hand. A signed pointer makes the full round trip, and a table of cases each breaks one rule
 * and expects its exact refusal text. Other cases cover the chunk list and size limits at the cap,
 * the byte limit, and Verify refusing a wrong signature type before parsing. RefusalOf yields
 * "accepted" for a pointer that passes, as the good cases expect.
 */
#include "updater/documents/launcher_pointer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "testkit/release/envelope_writer.h"
#include "testkit/release/refusal.h"
#include "testkit/release/release_builder.h"
#include "testkit/release/test_keys.h"

namespace kova::updater {
namespace {

using testkit::PointerSpec;
using testkit::RefusalOf;
using testkit::TkJson;

// A ring holding only the test release key.
KeyRing ReleaseRing() {
  return KeyRing({KovaPublicKey::FromSpki(testkit::TestKey::Release().Spki())});
}

TEST(KovaPointerTest, ReadsTheBuildersPointer) {
  PointerSpec spec;
  spec.launcher = std::string(9000, 'L');  // 4096 + 4096 + 808, the first two identical
  spec.source_commit = std::string(40, 'f');
  const testkit::BuiltPointer built = testkit::BuildPointer(spec);
  const LauncherPointer p = KovaPointer::Verify(built.pointer, built.signature, ReleaseRing());
  // The version 2 comes from the builder, not from this spec.
  EXPECT_EQ(p.Version(), 2);
  EXPECT_EQ(p.Size(), 9000);
  EXPECT_EQ(p.ChunkMax(), 4096);
  EXPECT_EQ(p.SourceCommit(), std::string(40, 'f'));
  ASSERT_EQ(p.Chunks().size(), 3u);  // a chunk used twice is listed twice
  EXPECT_EQ(p.Chunks()[0].id, p.Chunks()[1].id);
  EXPECT_EQ(p.Chunks()[2].raw_size, 808);
  EXPECT_EQ(p.Sha256(), testkit::TkHex(testkit::TkSha256(spec.launcher)));
}

TEST(KovaPointerTest, RulesTable) {
  struct Case {
    const char* name;
    std::function<void(PointerSpec&)> change;
    std::string message;
  };
  // Wraps an edit of the built top-level object.
  auto edit = [](std::function<void(TkJson::Object&)> f) {
    return [=](PointerSpec& s) { s.edit = f; };
  };
  // Replaces the whole launcher object with the builder's values and an empty chunk list. Cases
  // aimed at earlier launcher rules must therefore fail before the chunk list is checked, and the
  // "no chunks" case relies on that empty list.
  auto launcher = [](std::string key, TkJson value) {
    return [=](PointerSpec& s) {
      s.edit = [=](TkJson::Object& o) {
        // The builder's launcher object, rebuilt with one member changed.
        TkJson l = TkJson()
                       .Set("version", 2)
                       .Set("sha256", std::string(64, 'a'))
                       .Set("size", 10000)
                       .Set("chunks", TkJson::Array{});
        o["launcher"] = l.Set(key, value);
      };
    };
  };
  // Each case breaks one rule, and the expected text shows which check reaches it first.
  const Case cases[] = {
      {"good", [](PointerSpec&) {}, "accepted"},
      {"extra key", edit([](TkJson::Object& o) { o["x"] = 1; }),
       "launcher pointer: pointer has unknown key x"},
      {"missing key", edit([](TkJson::Object& o) { o.erase("chunks"); }),
       "launcher pointer: pointer lacks chunks"},
      {"kind", edit([](TkJson::Object& o) { o["kind"] = "kova-pointer"; }),
       "launcher pointer: kind is not 'kova-launcher-pointer'"},
      {"format", edit([](TkJson::Object& o) { o["format"] = 2; }),
       "launcher pointer: format is not 1"},
      {"chunk_max", edit([](TkJson::Object& o) { o["chunk_max"] = 2048; }),
       "launcher pointer: chunk_max must be a power of two in 4096..16777216"},
      {"source_commit", [](PointerSpec& s) { s.source_commit = "abc"; },
       "launcher pointer: source_commit must be a 40-hex git commit"},
      {"chunk table", edit([](TkJson::Object& o) { o["chunks"] = TkJson::Array{}; }),
       "launcher pointer: chunks is not an object"},
      {"launcher not object", edit([](TkJson::Object& o) { o["launcher"] = 1; }),
       "launcher pointer: launcher is not an object"},
      {"launcher key", launcher("extra", 1), "launcher pointer: launcher has unknown key extra"},
      {"version", launcher("version", 0),
       "launcher pointer: launcher.version must be an integer in 1..2^53-1"},
      {"sha256", launcher("sha256", "x"),
       "launcher pointer: launcher.sha256 is not 64 lower-case hex"},
      {"size max + 1", launcher("size", 536870913),
       "launcher pointer: launcher.size is not in 1..536870912"},
      {"no chunks", launcher("version", 2),
       "launcher pointer: launcher.chunks must be a non-empty list"},
      {"unknown chunk", launcher("chunks", TkJson::Array{std::string(64, '9')}),
       "launcher pointer: launcher.chunks[0] is not in the chunk table"},
      {"unused chunk",
       edit([](TkJson::Object& o) {
         // Adds a well-formed table entry that no launcher chunk names.
         o["chunks"].Set(std::string(64, '7'), TkJson()
                                                   .Set("codec", "raw")
                                                   .Set("size", 5)
                                                   .Set("raw_size", 5)
                                                   .Set("raw_sha256", std::string(64, '7')));
       }),
       "launcher pointer: 1 chunk(s) in the table are not part of the launcher"},
  };
  for (const Case& c : cases) {
    PointerSpec spec;
    c.change(spec);
    // Only Parse runs here; the signature is not involved.
    const std::string bytes = testkit::BuildPointer(spec).pointer;
    EXPECT_EQ(RefusalOf([&] { KovaPointer::Parse(bytes); }), c.message) << c.name;
  }
}

// A hand-laid pointer with chunk_max 16 MiB: `full` is a whole chunk, `tail` a raw 1-byte one.
std::string HandPointer(std::int64_t size, std::vector<char> order) {
  const std::string full(64, '5'), tail(64, '8');
  TkJson::Array ids;
  for (char c : order) ids.emplace_back(c == 'f' ? full : tail);
  TkJson chunks = TkJson().Set(full, TkJson()
                                         .Set("codec", "zstd")
                                         .Set("size", 100)
                                         .Set("raw_size", 16777216)
                                         .Set("raw_sha256", std::string(64, '6')));
  // The tail entry is added only when the list uses it or the list is empty, since an unused entry
  // is refused. With an empty list both entries exist, and the empty list is refused first.
  if (std::find(order.begin(), order.end(), 't') != order.end() || order.empty()) {
    chunks.Set(tail,
               TkJson().Set("codec", "raw").Set("size", 1).Set("raw_size", 1).Set("raw_sha256", tail));
  }
  return TkJson()
      .Set("format", 1)
      .Set("kind", "kova-launcher-pointer")
      .Set("chunk_max", 16777216)
      .Set("chunks", chunks)
      .Set("launcher", TkJson()
                           .Set("version", 1)
                           .Set("sha256", std::string(64, 'a'))
                           .Set("size", size)
                           .Set("chunks", ids))
      .Write();
}

TEST(KovaPointerTest, SizeAndChunkListBoundaries) {
  // 32 × 16777216 = 536870912, exactly kMaxLauncherSize.
  const std::vector<char> at_cap(32, 'f');
  const std::int64_t cap = 536870912;
  EXPECT_EQ(RefusalOf([&] { KovaPointer::Parse(HandPointer(cap, at_cap)); }), "accepted");
  // A single full chunk is also the last one.
  EXPECT_EQ(RefusalOf([&] { KovaPointer::Parse(HandPointer(16777216, {'f'}) ); }), "accepted");
  EXPECT_EQ(RefusalOf([&] { KovaPointer::Parse(HandPointer(16777216, {})); }),
            "launcher pointer: launcher.chunks must be a non-empty list");
  std::vector<char> at_cap_with_tail(31, 'f');
  at_cap_with_tail.push_back('t');
  at_cap_with_tail.push_back('t');
  // Thirty-one full chunks and two 1-byte tails add up to 520093698, which matches size.
  // chunks[31], however, is a tail that is not last, and it is refused before the sum is compared.
  EXPECT_EQ(RefusalOf([&] { KovaPointer::Parse(HandPointer(cap - 16777216 + 2, at_cap_with_tail)); }),
            "launcher pointer: launcher.chunks[31] is not the last and is not chunk_max long");
  std::vector<char> exact(31, 'f');
  exact.push_back('t');  // 31 x 16 MiB + 1
  // 31 × 16777216 + 1 = 520093697, within the cap.
  EXPECT_EQ(RefusalOf([&] { KovaPointer::Parse(HandPointer(31 * 16777216LL + 1, exact)); }),
            "accepted");
  // The size range is checked before the chunk list is summed.
  EXPECT_EQ(RefusalOf([&] { KovaPointer::Parse(HandPointer(cap + 1, exact)); }),
            "launcher pointer: launcher.size is not in 1..536870912");
  // One full chunk plus the tail makes 16777217 bytes.
  EXPECT_EQ(RefusalOf([&] { KovaPointer::Parse(HandPointer(100, {'f', 't'})); }),
            "launcher pointer: chunks add up to 16777217 bytes, launcher.size is 100");

  // Exactly 65,536 bytes is read; one more is refused before parsing.
  std::string padded = testkit::BuildPointer().pointer;
  // Inserts a member "a" right after the opening brace. Its quotes, colon and comma add 7 bytes,
  // so the padding brings the document to exactly 65536 bytes.
  padded.insert(1, "\"a\":\"" + std::string(65536 - padded.size() - 7, 'x') + "\",");
  ASSERT_EQ(padded.size(), 65536u);
  // At the cap the document is parsed, so the refusal comes from the unknown key, not from the
  // size.
  EXPECT_EQ(RefusalOf([&] { KovaPointer::Parse(padded); }),
            "launcher pointer: pointer has unknown key a");
  // Adds one more byte inside the padding string.
  padded.insert(6, "x");
  EXPECT_EQ(RefusalOf([&] { KovaPointer::Parse(padded); }),
            "launcher pointer: larger than 65536 bytes");
}

TEST(KovaPointerTest, VerifyRefusesBeforeParsing) {
  const testkit::BuiltPointer built = testkit::BuildPointer();
  // A valid envelope signed for the head document type rather than the pointer type.
  const std::string head_sig = testkit::WriteEnvelope(testkit::kHeadType, built.pointer);
  const std::string message =
      RefusalOf([&] { KovaPointer::Verify(built.pointer, head_sig, ReleaseRing()); });
  EXPECT_EQ(message,
            "launcher/pointer.sig: signature is for 'application/vnd.kova.head+json', not "
            "'application/vnd.kova.launcher-pointer+json'");
  try {
    // Bytes that are not JSON still fail on the signature, because Parse runs only after it.
    KovaPointer::Verify("not json", head_sig, ReleaseRing());
    FAIL();
  } catch (const RefusedException& e) {
    EXPECT_TRUE(e.Inner() != nullptr);  // the signature refusal is kept as the cause
  }
}

}  // namespace
}  // namespace kova::updater
