#include "core/native_libraries.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <zstd.h>

#include "base/crypto/crypto.h"
#include "base/errors.h"
#include "base/path_text.h"
#include "core/ui_entry.h"
#include "testkit/updater/test_folder.h"

namespace kova::core {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : files::ListDirectory(folder)) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  return names;
}

// The stand-in module of this test executable reports this number.
int Mark() {
  auto mark = reinterpret_cast<int (*)()>(NativeLibraries::Symbol("KovaUi", "KovaUiProbeMark"));
  return mark != nullptr ? mark() : -1;
}

TEST(NativeLibrariesTest, CarriesTheModuleUnderItsNameWithTheDigestOfItsBytes) {
  EXPECT_EQ(NativeLibraries::Embedded(), std::vector<std::string>{"KovaUi"});
  const std::string bytes = NativeLibraries::Resource("KovaUi");
  EXPECT_GT(bytes.size(), 1000u);
  EXPECT_EQ(NativeLibraries::Digest("KovaUi"), Sha256Hex(bytes));  // unpacked as the build saw it
  for (const auto& get :
       {+[] { NativeLibraries::Resource("kovaui"); }, +[] { NativeLibraries::Digest("kovaui"); }}) {
    try {
      get();  // names keep their case
      FAIL();
    } catch (const IOException& e) {
      EXPECT_EQ(e.Message(), "the resource for kovaui is missing");
    }
  }
}

TEST(NativeLibrariesTest, FirstStartWritesProvesAndLoadsAndALaterStartReusesTheFile) {
  updater::TestFolder folder;
  LauncherLog log(folder.path());
  ASSERT_EQ(NativeLibraries::Install(folder.path(), log), "");
  const std::string digest = Sha256Hex(NativeLibraries::Resource("KovaUi"));
  const fs::path digest_folder = folder.path() / "native" / digest;
  const std::string file_name = NativeLibraries::FileName("KovaUi");
  EXPECT_EQ(Names(digest_folder), std::vector<std::string>{file_name});  // no temporary left
  EXPECT_EQ(Mark(), 4242);
  EXPECT_NE(NativeLibraries::Symbol("KovaUi", KOVA_UI_ENTRY_NAME), nullptr);
  EXPECT_THAT(Read(log.Path()),
              HasSubstr("native: " + file_name + " " + digest + " verified and loaded\n"));

  const auto before = files::StatNoFollow(digest_folder / file_name);
  ASSERT_EQ(NativeLibraries::Install(folder.path(), log), "");
  const auto after = files::StatNoFollow(digest_folder / file_name);
  EXPECT_EQ(after->file_id, before->file_id);
  EXPECT_EQ(after->last_write_ticks, before->last_write_ticks);
}

TEST(NativeLibrariesTest, AFileReplacedBetweenProvingAndLoadingIsNotWhatLoads) {
  updater::TestFolder folder;
  LauncherLog log(folder.path());
  bool replaced = false;
  const std::string refusal =
      NativeLibraries::Install(folder.path(), log, [&](const fs::path& target) {
        const fs::path other = folder.Touch("foreign.bin", "not a module");
        try {
          files::RenameReplace(other, target);
          replaced = true;
        } catch (const Exception&) {
          // Where the proven file is held against replacement, the attempt itself fails.
        }
      });
  EXPECT_EQ(refusal, "");
  EXPECT_EQ(Mark(), 4242);
  if (replaced) {
    // The loaded module is the proven one; the next start finds the foreign bytes and rewrites.
    LauncherLog again(folder.path());
    EXPECT_EQ(NativeLibraries::Install(folder.path(), again), "");
    const std::string digest = Sha256Hex(NativeLibraries::Resource("KovaUi"));
    EXPECT_EQ(Read(folder.path() / "native" / digest / NativeLibraries::FileName("KovaUi")),
              std::string(NativeLibraries::Resource("KovaUi")));
  }
}

// The proven file rewritten in place (same file, other bytes) after its proof: the module that
// loads is still the proven one. The rewrite turns the stand-in's mark 4242 into 4243.
TEST(NativeLibrariesTest, AFileRewrittenInPlaceAfterItsProofIsNotWhatLoads) {
  const std::string carried = NativeLibraries::Resource("KovaUi");
  const std::string mark_code("\xB8\x92\x10\x00\x00", 5);  // mov eax, 4242
  const std::size_t at = carried.find(mark_code);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(carried.find(mark_code, at + 1), std::string::npos);
  updater::TestFolder folder;
  LauncherLog log(folder.path());
  bool rewritten = false;
  const std::string refusal =
      NativeLibraries::Install(folder.path(), log, [&](const fs::path& target) {
        try {
          files::File file = files::File::Open(target, files::Access::kReadWrite,
                                               files::Disposition::kOpenExisting);
          file.Seek(static_cast<std::int64_t>(at) + 1);
          const char changed = '\x93';
          file.WriteAll(std::string_view(&changed, 1));
          file.Flush();
          rewritten = true;
        } catch (const Exception&) {
          // Where the proven file is held against writers, the attempt itself fails.
        }
      });
  EXPECT_EQ(refusal, "");
  EXPECT_EQ(Mark(), 4242) << (rewritten ? "the rewritten file loaded" : "");
}

// Carries `bytes` as the module "KovaUi" under `digest` until the end of the scope, then the
// module's own bytes again.
class CarriedAs {
 public:
  CarriedAs(const std::string& bytes, const std::string& digest)
      : original_(NativeLibraries::Resource("KovaUi")),
        original_digest_(NativeLibraries::Digest("KovaUi")) {
    Carry(packed_, bytes, digest);
  }
  ~CarriedAs() { Carry(original_packed_, original_, original_digest_); }

 private:
  static void Carry(std::string& packed, const std::string& bytes, const std::string& digest) {
    packed.resize(ZSTD_compressBound(bytes.size()));
    packed.resize(ZSTD_compress(packed.data(), packed.size(), bytes.data(), bytes.size(), 1));
    const auto* begin = reinterpret_cast<const unsigned char*>(packed.data());
    NativeLibraries::Carry("KovaUi", begin, begin + packed.size(), digest.c_str(), bytes.size());
  }
  std::string original_, original_digest_;
  // Carry keeps pointers to the packed bytes: they live as long as the process.
  inline static std::string packed_, original_packed_;
};

// The file on disk proves, but the carried bytes unpack into another module (the stand-in's mark
// 4242 turned into 4243): what would load is proven as well, so the other module never loads.
TEST(NativeLibrariesTest, ALoadedCopyOtherThanTheRecordedDigestIsRefused) {
  const std::string carried = NativeLibraries::Resource("KovaUi");
  const std::string digest = NativeLibraries::Digest("KovaUi");
  const std::string mark_code("\xB8\x92\x10\x00\x00", 5);  // mov eax, 4242
  const std::size_t at = carried.find(mark_code);
  ASSERT_NE(at, std::string::npos);
  std::string other = carried;
  other[at + 1] = '\x93';
  updater::TestFolder folder;
  folder.Touch("native/" + digest + "/" + NativeLibraries::FileName("KovaUi"), carried);
  LauncherLog log(folder.path());
  std::string refusal;
  {
    CarriedAs tampered(other, digest);
    refusal = NativeLibraries::Install(folder.path(), log);
  }
  EXPECT_NE(Mark(), 4243) << "the carried bytes loaded unproven";
  // Where a copy of the carried bytes is what loads, that copy is refused; where the proven file
  // itself loads (Windows), nothing need be refused, and a refusal says why all the same.
  if (NativeLibraries::kLoadsACopy || !refusal.empty()) {
    EXPECT_THAT(refusal, HasSubstr("SHA-256"));
    EXPECT_THAT(refusal, HasSubstr(digest));
  }
}

TEST(NativeLibrariesTest, DamagedOrForeignTargetIsWrittenAgain) {
  updater::TestFolder folder;
  const std::string bytes = "module bytes";
  const std::string digest = Sha256Hex(bytes);
  const fs::path target = folder.path() / digest / "m.dll";
  struct Case {
    const char* name;
    std::optional<std::string> before;
  };
  for (const Case& c : {Case{"missing", std::nullopt}, Case{"one byte changed", "module bytez"},
                        Case{"empty", ""}, Case{"already right", bytes}}) {
    SCOPED_TRACE(c.name);
    files::RemoveTree(folder.path() / digest);
    if (c.before) folder.Touch(digest + "/m.dll", *c.before);
    files::File proven = NativeLibraries::Materialize(target, bytes, digest);
    EXPECT_TRUE(proven.IsOpen());
    EXPECT_EQ(Read(target), bytes);
    EXPECT_EQ(Names(folder.path() / digest), std::vector<std::string>{"m.dll"});
  }
  EXPECT_FALSE(NativeLibraries::OpenVerified(folder.path() / "nowhere" / "m.dll", digest));
  folder.Touch("other/m.dll", "other bytes");
  EXPECT_FALSE(NativeLibraries::OpenVerified(folder.path() / "other" / "m.dll", digest));
}

TEST(NativeLibrariesTest, PruneDropsOldDigestFoldersAndStaleTemporaries) {
  updater::TestFolder folder;
  const fs::path native = folder.path() / "native";
  const std::string kept(64, 'a');
  const std::string old(64, 'b');
  folder.Touch("native/" + kept + "/m.dll");
  folder.Touch("native/" + kept + "/m.dll.0123456789abcdef.tmp");
  folder.Touch("native/" + old + "/m.dll");
  folder.Touch("native/loose-file");
  // What an earlier prune moved out to delete and could not: a file and a folder.
  folder.Touch("native/.kova-deleted-00000000000004d2");
  folder.Touch("native/.kova-deleted-00000000000004d3/m.dll");
  const std::int64_t now = NativeLibraries::NowTicks();
  constexpr std::int64_t kMinute = 60LL * 10'000'000;
  LauncherLog log(folder.path());
  NativeLibraries::DigestSet keep{std::string(64, 'A')};  // digests compared ignoring case

  // Nine minutes later a temporary may still be written by another launcher; eleven, not.
  NativeLibraries::Prune(native, keep, log, now + 9 * kMinute);
  EXPECT_EQ(Names(native), (std::vector<std::string>{kept, "loose-file"}));
  EXPECT_EQ(Names(native / kept),
            (std::vector<std::string>{"m.dll", "m.dll.0123456789abcdef.tmp"}));
  NativeLibraries::Prune(native, keep, log, now + 11 * kMinute);
  EXPECT_EQ(Names(native / kept), std::vector<std::string>{"m.dll"});

  // A native folder that cannot be listed is logged and left.
  NativeLibraries::Prune(folder.path() / "missing", keep, log, now);
  EXPECT_THAT(Read(log.Path()), HasSubstr("native: the native folder could not be listed: "));
}

TEST(NativeLibrariesTest, ANativeFolderThatIsAFileRefusesTheStart) {
  updater::TestFolder folder;
  folder.Touch("native", "a file");
  LauncherLog log(folder.path());
  EXPECT_THAT(NativeLibraries::Install(folder.path(), log), StartsWith("IOException: "));
}

}  // namespace
}  // namespace kova::core
