// Test-only: looks for secrets in memory that is given back unwiped. The test executables whose
// secret tests use it (kova_*_secret_tests) replace operator new and delete, so that every block
// freed through operator delete on a scanning thread can be searched (all the room the C
// library's allocator gave it); libcurl's blocks are among them, since the launcher's libcurl
// allocator takes them from operator new and gives them back (wiped) through operator delete,
// which is checked before main. Memory that another C library frees with free() (OpenSSL's, the UI
// toolkit's) is seen only on request, in builds with the address sanitizer.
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
  // With `every_free`, the blocks that the C library's free() is given are scanned as well (the
  // UI toolkit's, OpenSSL's), where SeesEveryFree.
  explicit FreedMemoryScan(std::vector<std::string> needles, bool every_free = false);
  // Whether this build can see every free: only one with the address sanitizer, whose allocator
  // reports each block given back to it.
  static bool SeesEveryFree();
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
  bool every_free_ = false;
  bool running_ = false;
};

}  // namespace kova::testkit
