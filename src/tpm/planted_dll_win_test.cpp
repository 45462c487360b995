#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testkit/platform/run_child_win.h"
#include "testkit/updater/test_folder.h"

namespace kova::tpm {
namespace {

// The system DLLs that the launcher loads only when it first needs them (src/app/CMakeLists.txt).
const std::vector<std::wstring> kDelayLoaded = {L"bcrypt",  L"crypt32", L"iphlpapi",
                                                L"ncrypt",  L"secur32", L"tbs",
                                                L"userenv", L"winhttp", L"winmm"};

// The registration run has administrator rights and may start from a folder its user can write:
// a DLL planted there under a system DLL's name must never be loaded into it.
TEST(PlantedDllTest, TheRegistrationRunLoadsNoDllFromItsOwnFolder) {
#if defined(KOVA_LAUNCHER_PATH) && defined(KOVA_PLANTED_DLL_PATH)
  updater::TestFolder folder;
  const std::filesystem::path launcher = folder.path() / "Telvora.exe";
  std::filesystem::copy_file(KOVA_LAUNCHER_PATH, launcher);
  for (const std::wstring& name : kDelayLoaded) {
    std::filesystem::copy_file(KOVA_PLANTED_DLL_PATH, folder.path() / (name + L".dll"));
  }
  // The planted DLL does mark its loading.
  const std::filesystem::path control = folder.path() / "control.dll";
  std::filesystem::copy_file(KOVA_PLANTED_DLL_PATH, control);
  HMODULE loaded = LoadLibraryW(control.c_str());
  ASSERT_NE(loaded, nullptr);
  FreeLibrary(loaded);
  ASSERT_TRUE(std::filesystem::exists(folder.path() / "control.dll.loaded"));

  // Wine prefers its own build of a system DLL to any file of that name unless told otherwise;
  // told so, its default search takes a DLL beside the program first, as Windows' does.
  std::wstring overrides;
  for (const std::wstring& name : kDelayLoaded)
    overrides += (overrides.empty() ? L"" : L",") + name;
  SetEnvironmentVariableW(L"WINEDLLOVERRIDES", (overrides + L"=n,b;mscoree,mshtml=").c_str());
  // Without a TPM (as here) the run loads the TPM's DLL, finds nothing and ends with 3.
  const std::uint32_t code = testkit::RunAndWait(launcher, L"--register-tpm");
  SetEnvironmentVariableW(L"WINEDLLOVERRIDES", nullptr);
  EXPECT_EQ(code, 3u);
  for (const std::wstring& name : kDelayLoaded) {
    EXPECT_FALSE(std::filesystem::exists(folder.path() / (name + L".dll.loaded")))
        << "the launcher loaded the planted " << std::string(name.begin(), name.end()) << ".dll";
  }
#else
  GTEST_SKIP() << "built without the launcher and the planted DLL";
#endif
}

}  // namespace
}  // namespace kova::tpm
