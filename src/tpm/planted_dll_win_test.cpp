#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testkit/platform/run_child_win.h"
#include "testkit/platform/under_wine.h"
#include "testkit/updater/test_folder.h"

namespace kova::tpm {
namespace {

// The system DLLs that the launcher loads only when it first needs them, as its build lists them
// (src/app/CMakeLists.txt): every system DLL it uses but kernel32, ntdll and the C runtime.
const std::vector<std::wstring> kDelayLoaded = [] {
  std::vector<std::wstring> names;
#ifdef KOVA_PLANTED_DLL_NAMES
  const std::string list = KOVA_PLANTED_DLL_NAMES;
  std::size_t from = 0;
  while (from < list.size()) {
    std::size_t to = list.find(',', from);
    if (to == std::string::npos) to = list.size();
    names.emplace_back(list.begin() + static_cast<std::ptrdiff_t>(from),
                       list.begin() + static_cast<std::ptrdiff_t>(to));
    from = to + 1;
  }
#endif
  return names;
}();

// Wine prefers its own build of a system DLL to any file of that name unless told otherwise; told
// so for one program (its per-program override in the registry, which reaches a started child,
// unlike an environment variable set from inside Wine), its default search takes a DLL beside the
// program first, as Windows' does. Returns the key to delete afterwards.
std::wstring PreferDllsBesideProgram(const std::wstring& program) {
  const std::wstring key = L"Software\\Wine\\AppDefaults\\" + program + L"\\DllOverrides";
  HKEY overrides = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &overrides, nullptr) != ERROR_SUCCESS) {
    ADD_FAILURE() << "cannot write Wine's DLL overrides";
    return key;
  }
  static const wchar_t kNativeFirst[] = L"native,builtin";
  for (const std::wstring& name : kDelayLoaded) {
    RegSetValueExW(overrides, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(kNativeFirst),
                   sizeof(kNativeFirst));
  }
  RegCloseKey(overrides);
  return key;
}

// The control's side: a program that loads a system DLL by its plain name, without restricting
// the search as the launcher does.
TEST(PlantedDllTest, ControlLoadsBySearch) {
  if (std::getenv("KOVA_TEST_PLANTED_CONTROL") == nullptr) GTEST_SKIP() << "run by the test below";
  HMODULE loaded = LoadLibraryW(L"winmm.dll");
  ASSERT_NE(loaded, nullptr);
  FreeLibrary(loaded);
}

// The registration run has administrator rights and may start from a folder its user can write:
// a DLL planted there under a system DLL's name must never be loaded into it.
TEST(PlantedDllTest, TheRegistrationRunLoadsNoDllFromItsOwnFolder) {
#if defined(KOVA_LAUNCHER_PATH) && defined(KOVA_PLANTED_DLL_PATH)
  if (std::getenv("KOVA_TEST_PLANTED_CONTROL") != nullptr) GTEST_SKIP() << "the control's run";
  updater::TestFolder folder;
  const std::filesystem::path launcher = folder.path() / "Telvora.exe";
  std::filesystem::copy_file(KOVA_LAUNCHER_PATH, launcher);
  for (const std::wstring& name : kDelayLoaded) {
    std::filesystem::copy_file(KOVA_PLANTED_DLL_PATH, folder.path() / (name + L".dll"));
  }
  const bool wine = testkit::UnderWine();
  const std::wstring launcher_key = wine ? PreferDllsBesideProgram(L"Telvora.exe") : L"";

  // The control: a program that searches as Windows does by default, started the same way beside
  // the same planted DLL, does load it, so the check below can see a planted load.
  wchar_t self[MAX_PATH] = {};
  ASSERT_NE(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  const std::filesystem::path control_folder = folder.path() / "control";
  std::filesystem::create_directory(control_folder);
  const std::wstring control_name = L"kova_planted_control.exe";
  const std::filesystem::path control = control_folder / control_name;
  std::filesystem::copy_file(self, control);
  std::filesystem::copy_file(KOVA_PLANTED_DLL_PATH, control_folder / "winmm.dll");
  const std::wstring control_key = wine ? PreferDllsBesideProgram(control_name) : L"";
  SetEnvironmentVariableW(L"KOVA_TEST_PLANTED_CONTROL", L"1");
  const std::uint32_t control_code =
      testkit::RunAndWait(control, L"--gtest_filter=PlantedDllTest.ControlLoadsBySearch");
  SetEnvironmentVariableW(L"KOVA_TEST_PLANTED_CONTROL", nullptr);
  EXPECT_EQ(control_code, 0u);
  ASSERT_TRUE(std::filesystem::exists(control_folder / "winmm.dll.loaded"))
      << "a program searching by default did not load the planted winmm.dll";

  // Without a TPM (as here) the run loads the TPM's DLL, finds nothing and ends with 3.
  const std::uint32_t code = testkit::RunAndWait(launcher, L"--register-tpm");
  if (wine) {
    RegDeleteTreeW(HKEY_CURRENT_USER, launcher_key.c_str());
    RegDeleteTreeW(HKEY_CURRENT_USER, control_key.c_str());
  }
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
