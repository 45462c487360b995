/*
 * Windows reading and writing of one environment variable through the ANSI Win32 calls, where an
 * absent optional again means unset.
 */
#include <windows.h>

#include <vector>

#include "testkit/platform/scoped_env.h"

namespace kova::testkit {

std::optional<std::string> GetEnv(const std::string& name) {
  // With no buffer the call returns the size needed, terminating null included, or 0 when the
  // variable is not set.
  const DWORD size = GetEnvironmentVariableA(name.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::vector<char> buffer(size);
  // Now the call returns the length without the terminator, which is what the string takes.
  const DWORD length = GetEnvironmentVariableA(name.c_str(), buffer.data(), size);
  return std::string(buffer.data(), length);
}

void SetEnv(const std::string& name, const std::optional<std::string>& value) {
  // A null value pointer makes SetEnvironmentVariableA delete the variable.
  SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
}

}  // namespace kova::testkit
