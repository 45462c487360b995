// Test-only: looks for secrets in memory that is given back unwiped. The test executables whose
// secret tests use it (kova_*_secret_tests) replace operator new and delete with versions that
// keep each block's size, so that every block freed through operator delete on a scanning thread
// can be searched. Memory that a C library frees with free() (libcurl's, OpenSSL's) is not seen.
//
//   testkit::FreedMemoryScan scan({secret});
//   scan.Start();
//   ...the flow that handles the secret...
//   EXPECT_EQ(scan.Stop(), 0);
#pragma once

#include <string>
#include <vector>

namespace kova::testkit {

class FreedMemoryScan {
 public:
  explicit FreedMemoryScan(std::vector<std::string> needles);
  ~FreedMemoryScan();
  FreedMemoryScan(const FreedMemoryScan&) = delete;
  FreedMemoryScan& operator=(const FreedMemoryScan&) = delete;

  // Starts scanning the blocks this thread frees for any of the needles (after the temporaries
  // that made them are gone).
  void Start();
  // Stops scanning; the number of freed blocks that held a needle.
  int Stop();

 private:
  std::vector<std::string> needles_;
  bool running_ = false;
};

}  // namespace kova::testkit
