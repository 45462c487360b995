/*
 * Runs OldEntries against the real file system and registry, with a randomly suffixed channel so
 * the key cannot clash with a real install or another run. It checks that the shortcut and a key
 * holding a value and a subkey are both gone, and that exactly one log line is written. A second
 * run must then write nothing.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <random>

#include "base/path_text.h"
#include "base/text.h"
#include "core/old_entries.h"
#include "testkit/updater/test_folder.h"

namespace kova::core {
namespace {

namespace fs = std::filesystem;

// Opens the key for reading and closes it at once, the same way WindowsPlace::KeyExists does.
bool KeyOpens(const std::wstring& key) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(opened);
  return true;
}

TEST(OldEntriesWindowsTest, RemovesTheShortcutAndTheUninstallEntry) {
  updater::TestFolder folder;
  // A random number in the channel keeps each run's key name its own.
  const std::string channel = "wine" + std::to_string(std::random_device()());
  const fs::path programs = folder.MakeFolder("Programs");
  const fs::path shortcut = OldEntries::ShortcutPath(programs, channel);
  std::ofstream(shortcut, std::ios::binary) << "shortcut";
  const std::wstring key = text::Utf8ToWide(OldEntries::UninstallKey(channel));

  // The key as an installer leaves it: values and a subkey.
  HKEY created = nullptr;
  // Creating "<key>\Extra" also creates the key itself, so the key has a subkey that DeleteKey
  // must remove along with it.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (key + L"\\Extra").c_str(), 0, nullptr, 0, KEY_WRITE,
                            nullptr, &created, nullptr),
            ERROR_SUCCESS);
  const wchar_t name[] = L"Telvora";
  // sizeof name includes the terminating wide null, which REG_SZ data carries.
  RegSetValueExW(created, L"DisplayName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name),
                 sizeof name);
  RegCloseKey(created);
  ASSERT_TRUE(KeyOpens(key));

  LauncherLog log(folder.path() / "log");
  OldEntries::WindowsPlace place;
  OldEntries::Run(
      true, false, channel, [&] { return programs; }, place, log);

  EXPECT_FALSE(fs::exists(shortcut));
  EXPECT_FALSE(KeyOpens(key));
  std::ifstream in(log.Path(), std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1u);
  // The line starts with the time, so only its end is compared.
  EXPECT_THAT(lines[0], testing::EndsWith(" old entries: removed the Start-menu shortcut " +
                                          Utf8Of(shortcut) + " and the uninstall entry HKCU\\" +
                                          OldEntries::UninstallKey(channel)));

  // Nothing left: a second start writes nothing, and deleting a missing key is no failure.
  OldEntries::Run(
      true, false, channel, [&] { return programs; }, place, log);
  // Deleting the key that is now missing must not throw.
  EXPECT_NO_THROW(place.DeleteKey(OldEntries::UninstallKey(channel)));
  std::ifstream again(log.Path(), std::ios::binary);
  std::size_t count = 0;
  for (std::string line; std::getline(again, line);) ++count;
  // The second Run found nothing, so Remove returned no line and the log still has one.
  EXPECT_EQ(count, 1u);
}

}  // namespace
}  // namespace kova::core
