/*
 * Tests Program::Main through a fake Services whose start-up records the pack it receives and
 * whose TPM registration returns 6, so each exit code shows which path ran. Each test gets its own
 * temporary folder holding two .zip files that differ in case, a .pak file and a folder named
 * folder.zip.
 */
#include "core/program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kova::core {
namespace {

namespace fs = std::filesystem;

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name carries the test name so that tests share no files; remove_all first clears
    // anything an earlier run left behind.
    dir_ = fs::temp_directory_path() /
           ("kova-program-" + std::string(::testing::UnitTest::GetInstance()
                                               ->current_test_info()->name()));
    fs::remove_all(dir_);
    // A folder with a .zip name shows that a lone .zip argument must be a regular file, not just a
    // name that matches.
    fs::create_directories(dir_ / "folder.zip");
    std::ofstream(dir_ / "client.zip") << "zip";
    std::ofstream(dir_ / "CLIENT2.ZIP") << "zip";
    std::ofstream(dir_ / "client.pak") << "pak";
  }
  void TearDown() override { fs::remove_all(dir_); }

  struct Run {
    int code;
    std::string out, err;
    bool started;
    std::optional<fs::path> pack;
  };
  Run Start(const std::vector<std::string>& args) {
    // Value-initialised, so started stays false and pack empty unless start_up runs.
    Run run{};
    Program::Services services;
    services.register_tpm = [] { return 6; };
    services.start_up = [&run](const std::optional<fs::path>& pack) {
      run.started = true;
      run.pack = pack;
      return 0;
    };
    std::ostringstream out, err;
    run.code = Program::Main(args, services, out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
  }

  // The full path text of a file in the test folder; being absolute, it passes the qualification
  // check on the platform running the test.
  std::string P(const char* name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(ProgramTest, ServiceArguments) {
  Run version = Start({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "Kova.Launcher " + Program::GetVersion() + "\n");
  EXPECT_FALSE(version.started);

  Run registration = Start({"--register-tpm"});
  EXPECT_EQ(registration.code, 6);
  EXPECT_FALSE(registration.started);
}

// The last case shows that the accepted pack is normalised: folder.zip/../client.zip comes back as
// client.zip.
TEST_F(ProgramTest, AcceptedArgumentLists) {
  struct Case {
    std::vector<std::string> args;
    std::optional<fs::path> pack;
  } cases[] = {
      {{}, std::nullopt},
      {{"--pack", P("client.zip")}, dir_ / "client.zip"},
      {{"--pack", P("client.pak")}, dir_ / "client.pak"},  // "--pack" takes any file name
      {{P("client.zip")}, dir_ / "client.zip"},
      {{P("CLIENT2.ZIP")}, dir_ / "CLIENT2.ZIP"},
      {{(dir_ / "folder.zip" / ".." / "client.zip").string()}, dir_ / "client.zip"},
  };
  for (const auto& c : cases) {
    Run run = Start(c.args);
    // The arguments are printed with a failure so the failing case can be told apart in the loop.
    EXPECT_EQ(run.code, 0) << ::testing::PrintToString(c.args);
    EXPECT_TRUE(run.started);
    EXPECT_EQ(run.pack, c.pack) << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(ProgramTest, RefusedArgumentListsPrintUsageAndExitTwo) {
  // Each list must be refused: extra arguments after a service argument, wrong flag case, blank
  // pack text, relative paths, a lone argument without .zip, a missing file, a folder, and
  // UNC-like paths with any separator mix.
  const std::vector<std::vector<std::string>> cases = {
      {"--version", "x"},
      {"--register-tpm", "x"},
      {"--VERSION"},
      {"--pack"},
      {"--pack", ""},
      {"--pack", "   "},
      {"--PACK", P("client.zip")},
      {"--pack", P("client.zip"), "extra"},
      {P("client.zip"), P("client.zip")},
      {"-client.zip"},
      {"client.zip"},                      // relative
      {".zip"},                            // relative, four characters
      {"zip"},
      {P("client.pak")},                   // one argument needs ".zip"
      {P("missing.zip")},                  // no file there
      {P("folder.zip")},                   // a folder, not a file
      {"//server/share/client.zip"},       // UNC
      {"\\\\server\\share\\client.zip"},
      {"/\\server/client.zip"},
      {"\\/server/client.zip"},
      {"--pack", "//server/share/client.zip"},
      {"anything"},
  };
  for (const auto& args : cases) {
    Run run = Start(args);
    EXPECT_EQ(run.code, Program::kBadArguments) << ::testing::PrintToString(args);
    // The usage goes to err followed by exactly one newline, and out is not checked.
    EXPECT_EQ(run.err, std::string(Program::kUsage) + "\n") << ::testing::PrintToString(args);
    EXPECT_FALSE(run.started) << ::testing::PrintToString(args);
  }
}

// Runs on every platform because winpath is pure text; 'C:x.zip' is drive-relative and '\x.zip'
// root-relative, so neither is fully qualified.
TEST(WinPathTest, FullyQualified) {
  struct Case {
    const char* path;
    bool want;
  } cases[] = {
      {"C:\\x.zip", true}, {"c:/x.zip", true},   {"\\\\srv\\s", true}, {"//srv/s", true},
      {"C:x.zip", false},  {"\\x.zip", false},   {"x.zip", false},     {"1:\\x", false},
      {"", false},         {"C:", false},
  };
  for (const auto& c : cases) EXPECT_EQ(winpath::IsFullyQualified(c.path), c.want) << c.path;
}

}  // namespace
}  // namespace kova::core
