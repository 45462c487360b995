// Sets (or removes) one environment variable of the test process for a scope, then puts back
// what was there. The process's environment is shared: only for tests that run alone in their
// process, as every test case does here.
#pragma once

#include <optional>
#include <string>

namespace kova::testkit {

class ScopedEnv {
 public:
  // `value` none: the variable is removed for the scope.
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The platform's own calls (the C library's environment on POSIX, the process's on Windows,
// which is where libcurl looks).
std::optional<std::string> GetEnv(const std::string& name);
void SetEnv(const std::string& name, const std::optional<std::string>& value);

}  // namespace kova::testkit
