// Test-only: a TPM on a Unix socket (the launcher's "socket:" setting) that takes a command and
// answers nothing until the test releases it, as a TPM that has hung does. Released, it closes
// each connection unanswered as soon as its command has come.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "testkit/tpm/software_tpm.h"
#include "testkit/updater/test_folder.h"

namespace kova::testkit {

class HoldingTpm {
 public:
  // Holds every command.
  HoldingTpm();
  // Holds the commands with the code `held_command`; `behind` answers the others.
  HoldingTpm(const SoftwareTpm& behind, std::uint32_t held_command);
  // Releases what it holds and stops.
  ~HoldingTpm();
  HoldingTpm(const HoldingTpm&) = delete;
  HoldingTpm& operator=(const HoldingTpm&) = delete;

  // The launcher's KOVA_TPM setting that points it at this TPM.
  std::string DeviceSetting() const { return "socket:" + socket_path_; }

  // Waits until it has held `count` commands; false after a minute, which only a hang takes.
  [[nodiscard]] bool WaitForHeld(std::size_t count);
  // The commands it has held so far, released or not.
  std::size_t Held();
  // The most connections that held a command at one time.
  std::size_t MostHeldAtOnce();
  // The commands held so far go unanswered, and so does every later one, at once.
  void Release();

  // Points the launcher at the TPM (KOVA_TPM) while it lives; going, it releases the TPM and
  // takes the setting away. Declared after the calls that may wait on the TPM, it goes before
  // them, so that a failed test ends instead of waiting for them.
  class InUse {
   public:
    explicit InUse(HoldingTpm& tpm);
    ~InUse();
    InUse(const InUse&) = delete;
    InUse& operator=(const InUse&) = delete;

   private:
    HoldingTpm& tpm_;
  };

 private:
  void Serve();

  const SoftwareTpm* behind_ = nullptr;
  std::uint32_t held_command_ = 0;
  updater::TestFolder folder_;
  std::string socket_path_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::mutex mu_;
  std::condition_variable changed_;
  std::size_t held_ = 0;
  std::size_t most_held_ = 0;
  bool released_ = false;
  bool stopping_ = false;
  std::thread server_;
};

}  // namespace kova::testkit
