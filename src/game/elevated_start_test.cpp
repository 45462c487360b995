#include "game/elevated_start.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/path_text.h"
#include "testkit/game/game_test_child.h"
#include "testkit/game/log_capture.h"
#include "testkit/platform/under_wine.h"
#include "testkit/updater/test_folder.h"
// Last: windows.h defines macros that collide with names of the headers above.
#ifdef _WIN32
#include <windows.h>
#endif

namespace kova::game {
namespace {

// Windows starts the program through the shell's "runas" (Wine has no prompt and just starts
// it); elsewhere it is started as the same user.
TEST(ShellElevatedStartTest, StartsTheProgramAndItsExitCodeComesBack) {
  updater::TestFolder folder;
  const std::filesystem::path report = folder.path() / "report.txt";
  ShellElevatedStart start;
  StartResult started =
      start.StartOnStaThread({Utf8Of(testkit::GameTestChildProgram()), Utf8Of(report) + " 7",
                              Utf8Of(folder.path()), "runas", 0});
  ASSERT_TRUE(started.process) << started.message;
  EXPECT_EQ(started.error, 0);
  EXPECT_EQ(started.token, "");
  EXPECT_EQ(started.process->Exited()->Wait({}), ProcessExit(7));
  started.process->Dispose();
  std::optional<testkit::GameChildReport> child = testkit::ReadGameChildReport(report);
  ASSERT_TRUE(child);
  ASSERT_EQ(child->arguments.size(), 3u);
  EXPECT_EQ(child->arguments[2], "7");

  StartResult missing = start.StartOnStaThread(
      {Utf8Of(folder.path() / "missing.exe"), "", Utf8Of(folder.path()), "runas", 0});
  EXPECT_FALSE(missing.process);
  EXPECT_NE(missing.error, 0);
  EXPECT_NE(missing.message, "");
}

#ifdef _WIN32
// A "runas" command in the user's own class of programs for the length of a test. Whichever way
// the test ends, what was there before is back: the keys it made are removed, and in a command
// key that was there already, the earlier command is put back (or none, if there was none).
class UsersRunasCommand {
 public:
  UsersRunasCommand() = default;
  UsersRunasCommand(const UsersRunasCommand&) = delete;
  UsersRunasCommand& operator=(const UsersRunasCommand&) = delete;
  ~UsersRunasCommand() {
    if (!made_.empty()) {
      const LSTATUS removed = RegDeleteTreeW(HKEY_CURRENT_USER, made_.c_str());
      EXPECT_TRUE(removed == ERROR_SUCCESS || removed == ERROR_FILE_NOT_FOUND)
          << "HKCU\\" << Utf8Of(made_) << " stays: error " << removed;
    } else if (restore_) {
      HKEY key = nullptr;
      LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, kCommand, 0, KEY_SET_VALUE, &key);
      if (status == ERROR_SUCCESS) {
        status = earlier_ ? RegSetValueExW(key, nullptr, 0, earlier_->type, earlier_->data.data(),
                                           static_cast<DWORD>(earlier_->data.size()))
                          : RegDeleteValueW(key, nullptr);
        RegCloseKey(key);
      }
      EXPECT_EQ(status, ERROR_SUCCESS) << "the earlier runas command was not put back";
    }
  }

  // Puts `command` in place: ERROR_SUCCESS, or the error that stopped it.
  LSTATUS Put(const std::wstring& command) {
    // The first key of the chain that is missing: it and all below it are made here.
    for (const wchar_t* name : {kClass, kShell, kRunas, kCommand}) {
      HKEY key = nullptr;
      const LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, name, 0, KEY_READ, &key);
      if (status == ERROR_FILE_NOT_FOUND) {
        made_ = name;
        break;
      }
      if (status != ERROR_SUCCESS) return status;
      RegCloseKey(key);
    }
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kCommand, 0, nullptr, 0,
                                     KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return status;
    if (made_.empty()) status = KeepEarlier(key);
    if (status == ERROR_SUCCESS) {
      status =
          RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                         static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(key);
    return status;
  }

 private:
  static constexpr const wchar_t* kClass = L"Software\\Classes\\exefile";
  static constexpr const wchar_t* kShell = L"Software\\Classes\\exefile\\shell";
  static constexpr const wchar_t* kRunas = L"Software\\Classes\\exefile\\shell\\runas";
  static constexpr const wchar_t* kCommand = L"Software\\Classes\\exefile\\shell\\runas\\command";

  struct Value {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
  };

  // Reads the command that the key had, to be put back at the end.
  LSTATUS KeepEarlier(HKEY key) {
    Value value;
    DWORD size = 0;
    LSTATUS status = RegQueryValueExW(key, nullptr, nullptr, &value.type, nullptr, &size);
    if (status == ERROR_SUCCESS) {
      value.data.resize(size);
      status = RegQueryValueExW(key, nullptr, nullptr, &value.type, value.data.data(), &size);
      value.data.resize(size);
      if (status == ERROR_SUCCESS) earlier_ = std::move(value);
    } else if (status == ERROR_FILE_NOT_FOUND) {
      status = ERROR_SUCCESS;
    }
    restore_ = status == ERROR_SUCCESS;
    return status;
  }

  std::wstring made_;
  bool restore_ = false;
  std::optional<Value> earlier_;
};

// The verb is looked up in the machine's class of programs: a "runas" command in the user's own
// classes (which the merged class view puts first) does not decide what is started.
TEST(ShellElevatedStartTest, TheUsersOwnProgramClassDoesNotDecide) {
  KOVA_SKIP_UNDER_WINE(
      "Wine elevates nothing and drops the parameters of a start through a class key, so the "
      "launcher keeps the usual lookup there");
  updater::TestFolder folder;
  const std::filesystem::path report = folder.path() / "report.txt";
  const std::wstring command =
      L"\"" + testkit::GameTestChildProgram().wstring() + L"\" \"" + report.wstring() + L"\" 99";
  UsersRunasCommand runas;
  ASSERT_EQ(runas.Put(command), ERROR_SUCCESS);
  ShellElevatedStart start;
  StartResult started =
      start.StartOnStaThread({Utf8Of(testkit::GameTestChildProgram()), Utf8Of(report) + " 7",
                              Utf8Of(folder.path()), "runas", 0});
  ASSERT_TRUE(started.process) << started.message;
  EXPECT_EQ(started.process->Exited()->Wait({}), ProcessExit(7));
  started.process->Dispose();
}
#endif

// Only the launcher's own file, as it was when the launcher started, is started elevated: a file
// put in its place (here with the very same bytes) is not.
TEST(RunningImageStartTest, AReplacedFileIsNotStarted) {
  updater::TestFolder folder;
  const std::filesystem::path image = folder.path() / "Telvora.exe";
  std::filesystem::copy_file(testkit::GameTestChildProgram(), image);
  testkit::LogCapture log;
  RunningImageStart start(std::make_shared<ShellElevatedStart>(), image,
                          RunningImageStart::IdentityAtStart(image), log.Log());
  const StartRequest request{Utf8Of(image), Utf8Of(folder.path() / "report.txt") + " 7",
                             Utf8Of(folder.path()), "runas", 0};
  StartResult started = start.StartOnStaThread(request);
  ASSERT_TRUE(started.process) << started.message;
  EXPECT_EQ(started.process->Exited()->Wait({}), ProcessExit(7));
  started.process->Dispose();

  std::filesystem::copy_file(testkit::GameTestChildProgram(), folder.path() / "other.exe");
  files::RenameReplace(folder.path() / "other.exe", image);
  StartResult refused = start.StartOnStaThread(request);
  EXPECT_FALSE(refused.process);
  EXPECT_EQ(refused.message, "the launcher's file " + Utf8Of(image) +
                                 " was replaced since the launcher started; it was not started");
  StartResult elsewhere = start.StartOnStaThread(
      {Utf8Of(folder.path() / "x.exe"), "", Utf8Of(folder.path()), "runas", 0});
  EXPECT_FALSE(elsewhere.process);
}

// From the check until the shell has started it, the file can be neither replaced nor written
// where the system enforces share modes (Windows).
TEST(RunningImageStartTest, TheFileIsHeldUntilTheStartReturns) {
  updater::TestFolder folder;
  const std::filesystem::path image = folder.Touch("Telvora.exe", "the launcher");
  class Swapper final : public IElevatedStart {
   public:
    explicit Swapper(std::filesystem::path other) : other_(std::move(other)) {}
    StartResult StartOnStaThread(const StartRequest& request) override {
      try {
        files::RenameReplace(other_, PathFromUtf8(request.file));
        swapped = true;
      } catch (const Exception&) {
      }
      return StartResult::Failed(0, "not started");
    }
    bool swapped = false;

   private:
    std::filesystem::path other_;
  };
  auto swapper = std::make_shared<Swapper>(folder.Touch("other.exe", "another program"));
  testkit::LogCapture log;
  RunningImageStart start(swapper, image, RunningImageStart::IdentityAtStart(image), log.Log());
  start.StartOnStaThread({Utf8Of(image), "", Utf8Of(folder.path()), "runas", 0});
#ifdef _WIN32
  EXPECT_FALSE(swapper->swapped);
#else
  (void)swapper;  // no share modes, and a start as the same user gains no rights there
#endif
}

// What the shell was asked to start; `during` runs while it "shows the prompt".
class RecordingShell final : public IElevatedStart {
 public:
  StartResult StartOnStaThread(const StartRequest& request) override {
    files.push_back(request.file);
    if (during) during();
    return StartResult::Failed(0, "recorded");
  }
  std::vector<std::string> files;
  std::function<void()> during;
};

// The identity is the one taken at the start: a file swapped in after it (with the very same
// bytes) is refused whenever the start is asked for, and an identity that could not be read
// starts nothing.
TEST(RunningImageStartTest, OnlyTheFileOfTheIdentityTakenAtTheStartIsPassedOn) {
  updater::TestFolder folder;
  const std::filesystem::path image = folder.Touch("Telvora.exe", "the launcher");
  const std::optional<files::FileIdentity> at_start = RunningImageStart::IdentityAtStart(image);
  ASSERT_TRUE(at_start);
  EXPECT_FALSE(RunningImageStart::IdentityAtStart(folder.path() / "missing.exe"));
  files::RenameReplace(folder.Touch("swapped.exe", "the launcher"), image);

  auto shell = std::make_shared<RecordingShell>();
  testkit::LogCapture log;
  RunningImageStart start(shell, image, at_start, log.Log());
  EXPECT_EQ(start.StartOnStaThread({Utf8Of(image), "", "", "runas", 0}).message,
            "the launcher's file " + Utf8Of(image) +
                " was replaced since the launcher started; it was not started");
  RunningImageStart unknown(shell, image, std::nullopt, log.Log());
  EXPECT_FALSE(unknown.StartOnStaThread({Utf8Of(image), "", "", "runas", 0}).process);
  EXPECT_TRUE(shell->files.empty());
}

// The shell is given the path the held file resolves to, not the path as asked: a folder link
// above the launcher retargeted while the prompt shows cannot lead the shell to another program.
TEST(RunningImageStartTest, TheShellGetsThePathOfTheHeldFileItself) {
  updater::TestFolder folder;
  const std::filesystem::path real = folder.Touch("real/Telvora.exe", "the launcher");
  folder.Touch("other/Telvora.exe", "another program");
  const std::filesystem::path link = folder.path() / "link";
  if (const std::string why = updater::TestFolder::FolderLink(folder.path() / "real", link);
      !why.empty()) {
    GTEST_SKIP() << "no folder link can be made here: " << why;
  }
  const std::filesystem::path image = link / "Telvora.exe";
  auto shell = std::make_shared<RecordingShell>();
  bool retargeted = false;
  shell->during = [&] {
    std::filesystem::remove(link);
    retargeted = updater::TestFolder::FolderLink(folder.path() / "other", link).empty();
  };
  testkit::LogCapture log;
  RunningImageStart start(shell, image, RunningImageStart::IdentityAtStart(image), log.Log());
  start.StartOnStaThread({Utf8Of(image), "--register-tpm", "", "runas", 0});
  ASSERT_EQ(shell->files.size(), 1u);
  ASSERT_TRUE(retargeted);
  EXPECT_EQ(RunningImageStart::IdentityAtStart(PathFromUtf8(shell->files[0])),
            RunningImageStart::IdentityAtStart(real));
  EXPECT_NE(RunningImageStart::IdentityAtStart(image), RunningImageStart::IdentityAtStart(real));
}

// Some file systems (virtual and RAM disks) and volumes with no drive letter give no final path
// for a file. Wine always gives one, so this runs on a model: the final-path call fails with each
// Win32 error that says so, read as File::FinalPath reads it. The shell then gets the path found at
// the start and the log says so, the file stays held until the start returns, and a file put in
// its place later is still refused.
TEST(RunningImageStartTest, WithoutAFinalPathTheShellGetsThePathFoundAtTheStart) {
  // ERROR_INVALID_FUNCTION, ERROR_PATH_NOT_FOUND, ERROR_NOT_SUPPORTED, ERROR_INVALID_PARAMETER,
  // ERROR_CALL_NOT_IMPLEMENTED.
  for (const unsigned long error : {1ul, 3ul, 50ul, 87ul, 120ul}) {
    SCOPED_TRACE(error);
    updater::TestFolder folder;
    testkit::LogCapture log;
    const std::filesystem::path image = folder.Touch("Telvora.exe", "the launcher");
    const std::filesystem::path other = folder.Touch("other.exe", "another program");
    auto shell = std::make_shared<RecordingShell>();
    bool swapped = false;
    shell->during = [&] {
      try {
        files::RenameReplace(other, image);
        swapped = true;
      } catch (const Exception&) {
      }
    };
    const auto no_final_path = [error](const files::File& held) -> std::filesystem::path {
      files::ThrowFinalPathFailure(error, "resolve " + Utf8Of(held.path()));
    };
    RunningImageStart start(shell, image, RunningImageStart::IdentityAtStart(image), log.Log(),
                            no_final_path);
    const StartRequest request{Utf8Of(image), "--register-tpm", "", "runas", 0};
    EXPECT_EQ(start.StartOnStaThread(request).message, "recorded");
    EXPECT_EQ(shell->files, std::vector<std::string>{Utf8Of(image)});
    EXPECT_EQ(log.Texts("tpm"),
              std::vector<std::string>{
                  "the file system gives no final path for the launcher's file " + Utf8Of(image) +
                  " (IOException: resolve " + Utf8Of(image) +
                  ": the file system does not support it); the shell is given the path found at "
                  "the start, as the file held is still the one checked"});
#ifdef _WIN32
    EXPECT_FALSE(swapped);
#endif
    if (!swapped) files::RenameReplace(other, image);
    EXPECT_EQ(start.StartOnStaThread(request).message,
              "the launcher's file " + Utf8Of(image) +
                  " was replaced since the launcher started; it was not started");
    EXPECT_EQ(shell->files.size(), 1u);
  }
}

// Only a system that gives no final path falls back: any other failure of the final-path call
// (here on a model, read as File::FinalPath reads it) fails the start, and the shell is not called.
TEST(RunningImageStartTest, AnyOtherFailureToResolveTheHeldFileFailsTheStart) {
  updater::TestFolder folder;
  testkit::LogCapture log;
  const std::filesystem::path image = folder.Touch("Telvora.exe", "the launcher");
  const std::string resolve = "resolve " + Utf8Of(image) + ": ";
  const std::pair<unsigned long, std::string> cases[] = {
      {5, "UnauthorizedAccessException: " + resolve + "access is denied"},  // ERROR_ACCESS_DENIED
      {6, "IOException: " + resolve + "the operation failed"},              // ERROR_INVALID_HANDLE
      {1117, "IOException: " + resolve + "the operation failed"},           // ERROR_IO_DEVICE
  };
  for (const auto& [error, described] : cases) {
    SCOPED_TRACE(error);
    auto shell = std::make_shared<RecordingShell>();
    RunningImageStart start(shell, image, RunningImageStart::IdentityAtStart(image), log.Log(),
                            [error](const files::File& held) -> std::filesystem::path {
                              files::ThrowFinalPathFailure(error, "resolve " + Utf8Of(held.path()));
                            });
    const StartResult started =
        start.StartOnStaThread({Utf8Of(image), "--register-tpm", "", "runas", 0});
    EXPECT_FALSE(started.process);
    EXPECT_EQ(started.message, "the launcher's file " + Utf8Of(image) +
                                   " could not be held for the start: " + described);
    EXPECT_TRUE(shell->files.empty());
  }
  EXPECT_TRUE(log.Texts("tpm").empty());
}

// The "\\?\" form loses its prefix only where the plain form names the same file.
TEST(RunningImageStartTest, TheLongFormIsShortenedOnlyWhereNothingChanges) {
  const std::string deep = R"(\\?\C:\)" + std::string(260, 'a') + R"(\Telvora.exe)";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(\\?\C:\Games\Telvora\Telvora.exe)", R"(C:\Games\Telvora\Telvora.exe)"},
      {R"(\\?\UNC\server\share\Telvora.exe)", R"(\\server\share\Telvora.exe)"},
      {R"(C:\Games\Telvora.exe)", R"(C:\Games\Telvora.exe)"},
      {"/home/p/Telvora/Telvora.exe", "/home/p/Telvora/Telvora.exe"},
      {deep, deep},
      {R"(\\?\C:\Games.\Telvora.exe)", R"(\\?\C:\Games.\Telvora.exe)"},
      {R"(\\?\C:\Games \Telvora.exe)", R"(\\?\C:\Games \Telvora.exe)"},
      {R"(\\?\C:\Games\..\Telvora.exe)", R"(\\?\C:\Games\..\Telvora.exe)"},
      {R"(\\?\C:\Games\nul.exe)", R"(\\?\C:\Games\nul.exe)"},
      {R"(\\?\C:\Games\COM1\Telvora.exe)", R"(\\?\C:\Games\COM1\Telvora.exe)"},
      {R"(\\?\UNC\.\pipe\Telvora.exe)", R"(\\?\UNC\.\pipe\Telvora.exe)"},
      {R"(\\?\UNC\?\C:\Telvora.exe)", R"(\\?\UNC\?\C:\Telvora.exe)"},
      {R"(\\?\Volume{0b1f}\Telvora.exe)", R"(\\?\Volume{0b1f}\Telvora.exe)"},
      {R"(\\?\C:\Games\Telvora.exe:stream)", R"(\\?\C:\Games\Telvora.exe:stream)"},
  };
  for (const auto& [final_path, shell] : cases) {
    EXPECT_EQ(RunningImageStart::ShellPathOf(final_path), shell) << final_path;
  }
}

}  // namespace
}  // namespace kova::game
