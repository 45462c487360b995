/*
 * Tests for ClientPack. They cover how paths are normalised, how Open picks a root folder so that
 * Find and Read serve release paths, the problem sentences Open gives for unusable packs, and how
 * a pack reader matches chunks. Each test writes a zip into a scratch folder with WriteZip, opens
 * it with ClientPack::Open and checks the results against expectations written out in the test.
 */
#include "updater/client/client_pack.h"

#include <gtest/gtest.h>

#include "base/crypto/crypto.h"
#include "testkit/release/zip_pack.h"
#include "testkit/updater/test_folder.h"

namespace kova::updater {
namespace {

using testkit::WriteZip;
using testkit::ZipEntry;

// Describes a stored chunk. Both size fields are the byte count and both hash fields are the
// SHA-256 of the same bytes, so the reader can compare these bytes against the pack as they stand.
ChunkEntry RawChunk(const std::string& bytes) {
  return {Sha256Hex(bytes), "raw", static_cast<std::int64_t>(bytes.size()),
          static_cast<std::int64_t>(bytes.size()), Sha256Hex(bytes)};
}

std::string TextOf(const std::optional<std::vector<std::uint8_t>>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
}

TEST(ClientPackTest, NormaliseFoldsSeparatorsDotsAndCase) {
  // Backslashes become slashes, leading "./" and ".\" segments drop and letters fold to lower
  // case. A bare "./" folds to empty, but a lone "." is kept.
  EXPECT_EQ(ClientPack::Normalise(R"(.\./System\L2.EXE)"), "system/l2.exe");
  EXPECT_EQ(ClientPack::Normalise("./"), "");
  EXPECT_EQ(ClientPack::Normalise("."), ".");
}

TEST(ClientPackTest, FindServesReleasePathsByLayout) {
  TestFolder scratch;
  struct Case {
    std::string what;
    std::vector<ZipEntry> entries;
    std::string root;
    // The stored name Find returns, spelled as in the zip. It is none when the name is not served,
    // as when the layout has no single root or two names fold together.
    std::optional<std::string> found;  // for "system/l2.exe"
  };
  // A top folder becomes the root, folded and with a slash, only when nothing else sits at the
  // top. A file beside it leaves the root empty, so "system/l2.exe" is not found. Names that
  // differ only in case fold to one path, so neither is served.
  const std::vector<Case> cases = {
      {"flat", {{"System/L2.exe", "a"}, {"maps/", ""}, {"maps/a.unr", ""}}, "", "System/L2.exe"},
      {"one top folder",
       {{"Telvora/", ""}, {"Telvora/system/l2.exe", "a"}, {"Telvora/x", ""}},
       "telvora/",
       "Telvora/system/l2.exe"},
      {"one top folder plus a top file",
       {{"Telvora/system/l2.exe", "a"}, {"readme.txt", ""}},
       "",
       std::nullopt},
      {"dotted backslash names", {{R"(.\system\l2.exe)", "a"}}, "system/", R"(.\system\l2.exe)"},
      {"names differing in case",
       {{"system/L2.exe", "a"}, {"SYSTEM/l2.exe", "b"}},
       "system/",
       std::nullopt},
  };
  for (const Case& c : cases) {
    // Every case rewrites the same pack.zip before opening it.
    const auto zip = scratch.path() / "pack.zip";
    WriteZip(zip, c.entries);
    std::string problem;
    const auto pack = ClientPack::Open(zip, problem);
    ASSERT_TRUE(pack) << c.what << ": " << problem;
    EXPECT_EQ(pack->Root(), c.root) << c.what;
    EXPECT_EQ(pack->Find("system/l2.exe"), c.found) << c.what;
    // Read gives a reader exactly when Find finds a name.
    EXPECT_EQ(pack->Read("system/l2.exe") != nullptr, c.found.has_value()) << c.what;
  }
}

TEST(ClientPackTest, OpenNamesWhyAPackCannotBeUsed) {
  TestFolder scratch;
  const auto junk = scratch.Touch("junk.zip", "not a zip at all");
  std::string problem;
  EXPECT_FALSE(ClientPack::Open(junk, problem));
  // rfind from position 0 is a prefix check, because the rest of the sentence comes from the zip
  // library.
  EXPECT_EQ(problem.rfind("the pack " + junk.string() + " cannot be read as a zip: ", 0), 0u)
      << problem;

  // A missing file is reported with the same kind of sentence as a file that is not a zip.
  EXPECT_FALSE(ClientPack::Open(scratch.path() / "missing.zip", problem));
  EXPECT_NE(problem.find("cannot be read as a zip: "), std::string::npos);

  const auto many = scratch.path() / "many.zip";
  // The entries are stored uncompressed. The pack is refused because of the entry count alone,
  // before any entry is read.
  WriteZip(many, testkit::ManyEntries(100'001), testkit::ZipMethod::kStore);
  EXPECT_FALSE(ClientPack::Open(many, problem));
  EXPECT_EQ(problem,
            "the pack " + many.string() + " holds 100001 entries, more than a client could");
}

TEST(PackReaderTest, AMismatchSkipsOneChunkAndAShortEntryBreaksTheReader) {
  TestFolder scratch;
  const auto zip = scratch.path() / "pack.zip";
  // The entry holds 10 bytes: "XXXX", "bbbb" and then only "cc".
  WriteZip(zip, {{"system/a.dat", "XXXXbbbbcc"}});
  std::string problem;
  const auto pack = ClientPack::Open(zip, problem);
  ASSERT_TRUE(pack) << problem;
  auto reader = pack->Read("system/a.dat");
  ASSERT_TRUE(reader);
  // "XXXX" fails the "aaaa" chunk, yet the reader stays usable and moves past those 4 bytes, so
  // the next chunk lines up with "bbbb".
  EXPECT_EQ(TextOf(reader->Next(RawChunk("aaaa"))), "<none>");
  EXPECT_FALSE(reader->Broken());
  EXPECT_EQ(TextOf(reader->Next(RawChunk("bbbb"))), "bbbb");
  EXPECT_EQ(TextOf(reader->Next(RawChunk("cccc"))), "<none>");
  // "cccc" needs 4 bytes where only 2 remain. That breaks the reader, and after that even an empty
  // chunk yields nothing.
  EXPECT_TRUE(reader->Broken());
  EXPECT_EQ(TextOf(reader->Next(RawChunk(""))), "<none>");
}

}  // namespace
}  // namespace kova::updater
