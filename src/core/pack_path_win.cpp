/*
 * Resolves the pack path on Windows: qualification follows the shared winpath rules, and the full
 * path comes from two calls to GetFullPathNameW.
 */
#include <windows.h>

#include <string>

#include "base/errors.h"
#include "base/text.h"
#include "core/pack_path.h"
#include "core/program.h"

namespace kova::core {

bool IsFullyQualifiedHere(std::string_view path) { return winpath::IsFullyQualified(path); }

std::filesystem::path FullPath(std::string_view candidate) {
  std::wstring wide = text::Utf8ToWide(candidate);
  // With no buffer the call returns the size needed, terminator included; the second call returns
  // the length written without it, so the buffer is cut back to that.
  DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) ThrowLastError("resolve the pack path");
  std::wstring full(needed, L'\0');
  DWORD written = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (written == 0 || written >= needed) ThrowLastError("resolve the pack path");
  full.resize(written);
  return std::filesystem::path(full);
}

}  // namespace kova::core
