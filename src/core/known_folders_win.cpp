/*
 * Asks the Windows shell for known folder paths by folder id. Known wraps SHGetKnownFolderPath and
 * turns any failure into an empty path. Here queries five of these folders once, on first use, and
 * keeps them as UTF-8 text in a process-wide constant. The start-menu and profile folders are
 * asked again on every call.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <shlobj.h>

#include "base/path_text.h"
#include "core/known_folders.h"

namespace kova::core {
namespace {

// The folder ids, spelled out so that no import library has to provide them.
constexpr GUID kProgramFilesX64 = {
    0x6D809377, 0x6AF0, 0x444B, {0x89, 0x57, 0xA3, 0x77, 0x3F, 0x02, 0x20, 0x0E}};
constexpr GUID kProgramFilesX86 = {
    0x7C5A40EF, 0xA0FB, 0x4BFC, {0x87, 0x4A, 0xC0, 0xF2, 0xE0, 0xB9, 0xFA, 0x8E}};
constexpr GUID kWindows = {
    0xF38BF404, 0x1D43, 0x42F2, {0x93, 0x05, 0x67, 0xDE, 0x0B, 0x28, 0xFC, 0x23}};
constexpr GUID kDocuments = {
    0xFDD39AD0, 0x238F, 0x46AF, {0xAD, 0xB4, 0x6C, 0x85, 0x48, 0x03, 0x69, 0xC7}};
constexpr GUID kDesktop = {
    0xB4BFCC3A, 0xDB2C, 0x424C, {0xB0, 0x29, 0x7F, 0xE9, 0x9A, 0x87, 0xC6, 0x41}};
constexpr GUID kPrograms = {
    0xA77F5D77, 0x2E2B, 0x44C3, {0xA6, 0xA2, 0xAB, 0xA6, 0x01, 0x05, 0x4A, 0x51}};
constexpr GUID kProfile = {
    0x5E6C858F, 0x0E22, 0x4760, {0x9A, 0xFE, 0xEA, 0x33, 0x17, 0xB6, 0x71, 0x73}};
// With this flag the shell returns the folder's path without checking that it exists.
constexpr DWORD kDontVerify = 0x00004000;  // KF_FLAG_DONT_VERIFY

// Returns an empty path when the shell call fails or gives no string.
std::filesystem::path Known(const GUID& id) {
  PWSTR folder = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, kDontVerify, nullptr, &folder);
  // The wide string is copied into the path before the shell's buffer is freed below, so the
  // result does not point into freed memory.
  std::filesystem::path found = SUCCEEDED(result) && folder != nullptr
                                    ? std::filesystem::path(folder)
                                    : std::filesystem::path();
  // Freed on both outcomes; CoTaskMemFree accepts a null pointer.
  CoTaskMemFree(folder);
  return found;
}

}  // namespace

PathForm HostPathForm() { return PathForm::kWindows; }

const KnownFolders& KnownFolders::Here() {
  // A function-local static, so the five shell queries run once and later calls share the result;
  // a folder the shell could not give is an empty string.
  static const KnownFolders known{.form = PathForm::kWindows,
                                  .program_files = Utf8Of(Known(kProgramFilesX64)),
                                  .program_files_x86 = Utf8Of(Known(kProgramFilesX86)),
                                  .windows = Utf8Of(Known(kWindows)),
                                  .documents = Utf8Of(Known(kDocuments)),
                                  .desktop = Utf8Of(Known(kDesktop))};
  return known;
}

namespace known_folders {

// Not cached, unlike the folders in Here: each call asks the shell again.
std::filesystem::path StartMenuPrograms() { return Known(kPrograms); }
std::filesystem::path Profile() { return Known(kProfile); }

}  // namespace known_folders
}  // namespace kova::core
