/*
 * POSIX reading and writing of one environment variable, where std::nullopt means unset both when
 * reading and when writing.
 */
#include <cstdlib>

#include "testkit/platform/scoped_env.h"

namespace kova::testkit {

std::optional<std::string> GetEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void SetEnv(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    // The 1 lets setenv overwrite a value that is already set.
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

}  // namespace kova::testkit
