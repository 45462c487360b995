/*
 * Checks that a default host tree, changed by Override and Remove, lands on disk in the served
 * layout. It also checks that WriteZip stores entries under their given names, reading them back
 * with libzip.
 */
#include "testkit/release/host_tree.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>
#include <sstream>

#include "testkit/release/zip_pack.h"
#include "testkit/updater/test_folder.h"

namespace kova::testkit {
namespace {

std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(HostTreeTest, WritesTheServedLayoutWithOverrides) {
  updater::TestFolder folder;
  // Built separately, so its bytes match the tree's only because BuildRelease gives the same
  // output for the same spec.
  const BuiltRelease release = BuildRelease();
  HostTree tree = DefaultHostTree();
  tree.Override("head.sig", "junk").Remove("launcher/pointer.sig");
  tree.WriteTo(folder.path());
  EXPECT_EQ(Slurp(folder.path() / "manifests" / (release.sha256 + ".json")), release.manifest);
  EXPECT_EQ(Slurp(folder.path() / "manifests" / (release.sha256 + ".sig")), release.signature);
  for (const auto& [id, chunk] : release.chunks) {
    EXPECT_EQ(Slurp(folder.path() / "chunks" / id), chunk.stored);
  }
  EXPECT_EQ(Slurp(folder.path() / "head.sig"), "junk");
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "launcher" / "pointer.json"));
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "launcher" / "pointer.sig"));
}

TEST(ZipPackTest, StoresEntriesAsNamed) {
  updater::TestFolder folder;
  const auto path = folder.path() / "pack.zip";
  // Entries keep the given order with the prefix added, so index 0 is the l2.exe entry and the
  // pushed folder entry sits at index 2.
  std::vector<ZipEntry> entries = PackEntries({{"system/l2.exe", "MZ"}, {"maps/a", "A"}}, "Telvora/");
  entries.push_back({"Telvora/empty/", ""});
  // Differs from the first entry only in letter case and is still stored as its own entry, which
  // makes four.
  entries.push_back({"SYSTEM/L2.exe", "other"});
  WriteZip(path, entries);

  int error = 0;
  zip_t* archive = zip_open(path.string().c_str(), ZIP_RDONLY, &error);
  ASSERT_NE(archive, nullptr);
  ASSERT_EQ(zip_get_num_entries(archive, 0), 4);
  EXPECT_STREQ(zip_get_name(archive, 0, 0), "Telvora/system/l2.exe");
  EXPECT_STREQ(zip_get_name(archive, 2, 0), "Telvora/empty/");
  zip_file_t* file = zip_fopen(archive, "Telvora/system/l2.exe", 0);
  ASSERT_NE(file, nullptr);
  char buffer[8] = {};
  EXPECT_EQ(zip_fread(file, buffer, sizeof buffer), 2);
  EXPECT_EQ(std::string(buffer, 2), "MZ");
  zip_fclose(file);
  // zip_discard closes the archive, opened read-only, without writing anything back.
  zip_discard(archive);
}

}  // namespace
}  // namespace kova::testkit
