// The device's time limit and its abort, against a software TPM's socket and a character device
// that take a command and never answer it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "testkit/tpm/holding_tpm.h"
#include "tpm/tbs_device.h"
#include "tpm/tpm_errors.h"

namespace kova::tpm {
namespace {

using namespace std::chrono_literals;

// TPM2_GetRandom of 8 bytes.
const Bytes kGetRandom{0x80, 0x01, 0x00, 0x00, 0x00, 0x0c, 0x00, 0x00, 0x01, 0x7b, 0x00, 0x08};

// How a command that gets no answer is ended.
enum class Ending {
  kLimit,  // a limit of 200 ms
  kAbort,  // the device's Abort from another thread, under the default limit of two minutes
};

// Submits a command to what `setting` names, waits until `await_command` has seen it come, and
// ends it as `ending` says. A Submit that still waits after a minute has not
// ended: `unblock` lets it end, and the test fails.
void ExpectTheCommandEnds(const std::string& setting, Ending ending,
                          const std::function<void()>& await_command,
                          const std::function<void()>& unblock) {
  SCOPED_TRACE(ending == Ending::kLimit ? "at the limit" : "aborted");
  setenv("KOVA_TPM", setting.c_str(), 1);
  std::unique_ptr<TbsDevice> device =
      TbsDevice::Open(ending == Ending::kLimit ? 200ms : TbsDevice::kAnswerWithin);
  unsetenv("KOVA_TPM");
  auto submitted = std::async(std::launch::async, [&] { return device->Submit(kGetRandom); });
  await_command();
  if (ending == Ending::kAbort) device->Abort();
  const bool ended = submitted.wait_for(60s) == std::future_status::ready;
  if (!ended) unblock();
  submitted.wait();
  ASSERT_TRUE(ended) << "the command waited a minute for an answer";
  try {
    submitted.get();
    FAIL() << "an unanswered command gave an answer";
  } catch (const TpmCommandException& e) {
    EXPECT_STREQ(e.what(), ending == Ending::kLimit
                               ? "the TPM did not answer within 200 ms (0x0000006e)"
                               : "the TPM command was cancelled (0x0000007d)");
  }
  if (ending == Ending::kAbort) {
    // Every later command fails at once.
    EXPECT_THROW(device->Submit(kGetRandom), TpmCommandException);
  }
}

TEST(TbsDevicePosixTest, ASocketThatNeverAnswersFailsAtTheLimitOrWhenAborted) {
  testkit::HoldingTpm tpm;
  for (const Ending ending : {Ending::kLimit, Ending::kAbort}) {
    const std::size_t held = tpm.Held();
    ExpectTheCommandEnds(
        tpm.DeviceSetting(), ending, [&] { ASSERT_TRUE(tpm.WaitForHeld(held + 1)); },
        [&] { tpm.Release(); });
  }
  EXPECT_EQ(tpm.Held(), 2u);
}

// A terminal stands in for the kernel's TPM device: a character device that takes the command
// whole and, with nobody at the other end, never answers it.
TEST(TbsDevicePosixTest, ADeviceThatNeverAnswersFailsAtTheLimitOrWhenAborted) {
  if (getsid(0) == getpid()) {
    GTEST_SKIP() << "this process leads its session: the terminal would become its own";
  }
  const int other_end = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other_end, 0);
  ASSERT_EQ(grantpt(other_end), 0);
  ASSERT_EQ(unlockpt(other_end), 0);
  const std::string terminal = ptsname(other_end);
  // The command shows at the other end once the device has taken it.
  const auto await_command = [&] {
    pollfd written{other_end, POLLIN, 0};
    ASSERT_EQ(poll(&written, 1, 60000), 1) << "the command was not written";
    std::uint8_t drained[64];
    (void)!read(other_end, drained, sizeof drained);
  };
  for (const Ending ending : {Ending::kLimit, Ending::kAbort}) {
    ExpectTheCommandEnds(terminal, ending, await_command,
                         [&] { (void)!write(other_end, "\n", 1); });
  }
  close(other_end);
}

TEST(TbsDevicePosixTest, TheLimitDefaultsToTwoMinutes) {
  EXPECT_EQ(TbsDevice::kAnswerWithin, 120s);
}

}  // namespace
}  // namespace kova::tpm
