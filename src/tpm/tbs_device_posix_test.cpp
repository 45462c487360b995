// The device's time limit, against a software TPM's socket and a character device that take a
// command and never answer it.
#include <fcntl.h>
#include <gtest/gtest.h>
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

// Submits a command to what `setting` names with a limit of 200 ms. A Submit that still waits
// after a minute has no limit: `unblock` lets it end, and the test fails.
void ExpectNoAnswerWithinTheLimit(const std::string& setting,
                                  const std::function<void()>& unblock) {
  setenv("KOVA_TPM", setting.c_str(), 1);
  auto submitted = std::async(std::launch::async, [] {
    std::unique_ptr<TbsDevice> device = TbsDevice::Open(200ms);
    return device->Submit(kGetRandom);
  });
  const bool ended = submitted.wait_for(60s) == std::future_status::ready;
  if (!ended) unblock();
  submitted.wait();
  unsetenv("KOVA_TPM");
  ASSERT_TRUE(ended) << "the command waited a minute for an answer";
  try {
    submitted.get();
    FAIL() << "an unanswered command gave an answer";
  } catch (const TpmCommandException& e) {
    EXPECT_STREQ(e.what(), "the TPM did not answer within 200 ms (0x0000006e)");
  }
}

TEST(TbsDevicePosixTest, ASocketThatNeverAnswersFailsAtTheLimit) {
  testkit::HoldingTpm tpm;
  ExpectNoAnswerWithinTheLimit(tpm.DeviceSetting(), [&] { tpm.Release(); });
  EXPECT_EQ(tpm.Held(), 1u);
}

// A terminal stands in for the kernel's TPM device: a character device that takes the command
// whole and, with nobody at the other end, never answers it.
TEST(TbsDevicePosixTest, ADeviceThatNeverAnswersFailsAtTheLimit) {
  if (getsid(0) == getpid()) {
    GTEST_SKIP() << "this process leads its session: the terminal would become its own";
  }
  const int other_end = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other_end, 0);
  ASSERT_EQ(grantpt(other_end), 0);
  ASSERT_EQ(unlockpt(other_end), 0);
  const std::string terminal = ptsname(other_end);
  ExpectNoAnswerWithinTheLimit(terminal, [&] { (void)!write(other_end, "\n", 1); });
  close(other_end);
}

TEST(TbsDevicePosixTest, TheLimitDefaultsToTwoMinutes) {
  EXPECT_EQ(TbsDevice::kAnswerWithin, 120s);
}

}  // namespace
}  // namespace kova::tpm
