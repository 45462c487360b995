// Test-only (Windows): starts a program and waits for it to end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace kova::testkit {

// Starts `exe` with its quoted path and `arguments` as the command line, in `folder` (the
// program's own folder when empty), as the account of `token` (a HANDLE; this process's when
// null), and returns its exit code; a test failure and 0xFFFFFFFF when it could not start.
std::uint32_t RunAndWait(const std::filesystem::path& exe, const std::wstring& arguments,
                         void* token = nullptr, const std::filesystem::path& folder = {});

}  // namespace kova::testkit
