// Name lookups that never finish until the test says so (POSIX test executables only). The test
// process's getaddrinfo is replaced: a lookup of HeldLookups::kHost blocks until Release(), then
// fails as an unknown name; every other name is looked up as usual. Tests use it to show that a
// deadline or a cancel holds while a lookup is still running.
//
//   HeldLookups held;                    // arms; the destructor releases
//   ... start a fetch of "https://" + HeldLookups::kHost + "/" ...
//   held.WaitForBlocked(1);
#pragma once

#include <cstddef>

namespace kova::testkit {

class HeldLookups {
 public:
  static constexpr const char* kHost = "held-lookup.test";

  HeldLookups();
  ~HeldLookups();
  HeldLookups(const HeldLookups&) = delete;
  HeldLookups& operator=(const HeldLookups&) = delete;

  // Lookups of kHost blocked right now.
  std::size_t Blocked() const;
  // Waits until at least `count` lookups are blocked.
  void WaitForBlocked(std::size_t count) const;
  // Lets every blocked lookup fail, and every later one fail at once.
  void Release();
};

}  // namespace kova::testkit
