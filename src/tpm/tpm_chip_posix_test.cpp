#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "testkit/tpm/holding_tpm.h"
#include "testkit/tpm/make_credential.h"
#include "testkit/tpm/software_tpm.h"
#include "tpm/gate_client.h"
#include "tpm/quote_verifier.h"
#include "tpm/tpm_attestor.h"
#include "tpm/tpm_chip.h"

namespace kova::tpm {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

constexpr std::uint32_t kChipAkHandle = WindowsTpmChip::kAkHandle;

class TpmChipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KOVA_REQUIRE_SOFTWARE_TPM();
    tpm_.emplace();
    setenv("KOVA_TPM", tpm_->DeviceSetting().c_str(), 1);
  }
  void TearDown() override { unsetenv("KOVA_TPM"); }

  // A fresh AK of the launcher's, persistent at the handle, as the registration run leaves it.
  Bytes PersistAk() {
    auto attestor = WindowsTpmAttestor::Open(false);
    AttestationParameters ak = attestor->CreateAttestationKey();
    testkit::MadeCredential made = testkit::MakeCredential(
        attestor->EkModulus(), 0, testkit::Sha256Name(ak.public_area), Bytes(32, 0x11));
    attestor->ActivateCredential(made.credential, made.secret);
    attestor->PersistAttestationKey(kChipAkHandle);
    return ak.public_area;
  }

  std::optional<testkit::SoftwareTpm> tpm_;
};

TEST_F(TpmChipTest, ProbesTheHandleAndQuotesWithTheKeyFound) {
  WindowsTpmChip chip;
  ChipView empty = chip.Probe(CancelToken::None());
  EXPECT_EQ(empty.State(), ChipState::kNoKey);
  EXPECT_EQ(empty.Detail(), "no key at 0x81010f1c");
  EXPECT_FALSE(empty.AkPublic());
  EXPECT_EQ(empty.AkId(), "");

  const Bytes ak_public = PersistAk();
  ChipView ours = chip.Probe(CancelToken::None());
  ASSERT_EQ(ours.State(), ChipState::kOurKey);
  EXPECT_EQ(ours.Detail(), "the key at 0x81010f1c");
  EXPECT_EQ(ours.AkPublic(), ak_public);
  EXPECT_EQ(ours.AkId(), AkIdOf(ak_public));

  const Bytes qualifying(32, 0x42);
  QuoteResult quote = chip.Quote(*ours.AkPublic(), qualifying, CancelToken::None());
  EXPECT_EQ(QuoteVerifier::Verify(ak_public, quote.quote, quote.signature, qualifying),
            std::nullopt);

  // A key replaced since the probe is not quoted with.
  Bytes other = ak_public;
  other.back() ^= 1;
  try {
    chip.Quote(other, qualifying, CancelToken::None());
    FAIL() << "quoted with a changed key";
  } catch (const InvalidOperationException& e) {
    EXPECT_STREQ(e.what(), "the key at 0x81010f1c changed since it was read");
  }
}

TEST_F(TpmChipTest, AnotherProgramsKeyIsNeitherOursNorQuotedWith) {
  tpm_->Tool({"tpm2_createprimary", "-C", "o", "-c", "other.ctx"});
  tpm_->Tool({"tpm2_evictcontrol", "-C", "o", "-c", "other.ctx", "0x81010f1c"});
  WindowsTpmChip chip;
  ChipView view = chip.Probe(CancelToken::None());
  EXPECT_EQ(view.State(), ChipState::kOtherKey);
  EXPECT_EQ(view.Detail(), "another program's key at 0x81010f1c");
  EXPECT_FALSE(view.AkPublic());
  EXPECT_THROW(chip.Quote(Bytes{1, 2, 3}, Bytes(32, 0), CancelToken::None()),
               InvalidOperationException);
}

// Answers every command with a few bytes, as a broken transport would.
class ShortAnswerDevice : public ITpmDevice {
 public:
  Bytes Submit(ByteSpan) override { return Bytes{0x80, 0x01, 0x00}; }
};

TEST(TpmChipFailureTest, ProbeFailuresAreViewsNotExceptions) {
  setenv("KOVA_TPM", "/nonexistent/tpm", 1);
  ChipView none = WindowsTpmChip().Probe(CancelToken::None());
  unsetenv("KOVA_TPM");
  EXPECT_EQ(none.State(), ChipState::kNoTpm);
  EXPECT_THAT(none.Detail(), HasSubstr("TPM"));
  EXPECT_FALSE(none.AkPublic());

  ChipView broken = WindowsTpmChip(kChipAkHandle, [] {
                      return std::make_unique<ShortAnswerDevice>();
                    }).Probe(CancelToken::None());
  EXPECT_EQ(broken.State(), ChipState::kUnreadable);
  EXPECT_EQ(broken.Detail(), "TpmFormatException: a TPM structure is truncated");
  EXPECT_FALSE(broken.AkPublic());
}

// A TPM that holds a command holds no caller who stops waiting, and the TPM still gets one command
// at a time: the next call waits for the one left behind, and a call whose caller left before it
// began is not made at all.
TEST(TpmChipRaceTest, ACallerThatStopsWaitingLeavesItsCommandAndTheNextWaitsForIt) {
  testkit::HoldingTpm tpm;
  auto chip = std::make_unique<WindowsTpmChip>();
  CancelSource first_cancel, left_cancel;
  std::future<ChipView> first, left, next;
  const testkit::HoldingTpm::InUse in_use(tpm);
  const auto ends = [](std::future<ChipView>& call) {
    return call.wait_for(60s) == std::future_status::ready;
  };

  first = std::async(std::launch::async, [&] { return chip->Probe(first_cancel.Token()); });
  ASSERT_TRUE(tpm.WaitForHeld(1));
  first_cancel.Cancel();
  ASSERT_TRUE(ends(first)) << "the probe waited for the TPM after its cancel";
  EXPECT_THROW(first.get(), OperationCancelled);

  left = std::async(std::launch::async, [&] { return chip->Probe(left_cancel.Token()); });
  left_cancel.Cancel();
  ASSERT_TRUE(ends(left));
  EXPECT_THROW(left.get(), OperationCancelled);

  next = std::async(std::launch::async, [&] { return chip->Probe(CancelToken::None()); });
  tpm.Release();
  ASSERT_TRUE(ends(next));
  // The released TPM closes the connection without an answer.
  EXPECT_EQ(next.get().State(), ChipState::kUnreadable);
  EXPECT_EQ(tpm.Held(), 2u);
  EXPECT_EQ(tpm.MostHeldAtOnce(), 1u);
  // Going, the chip waits for its worker.
  chip.reset();
}

// A kill during a hung attestation must not hold the launcher's exit: going, the chip ends the
// command its worker holds, without waiting for the TPM, and makes no call queued behind it, whose
// caller is still waiting: that caller is told the call was cancelled, and no device is opened
// for it.
TEST(TpmChipRaceTest, GoingEndsTheCommandItsWorkerHoldsAtOnce) {
  testkit::HoldingTpm tpm;
  std::mutex mu;
  std::condition_variable changed;
  std::size_t queued_calls = 0, opened = 0;
  auto chip = std::make_unique<WindowsTpmChip>(
      WindowsTpmChip::kAkHandle,
      [&] {
        std::lock_guard lock(mu);
        ++opened;
        return TbsDevice::Open();
      },
      [&] {
        std::lock_guard lock(mu);
        ++queued_calls;
        changed.notify_all();
      });
  CancelSource held_cancel;
  std::future<ChipView> held, queued;
  std::future<void> gone;
  const testkit::HoldingTpm::InUse in_use(tpm);

  held = std::async(std::launch::async, [&] { return chip->Probe(held_cancel.Token()); });
  ASSERT_TRUE(tpm.WaitForHeld(1));
  queued = std::async(std::launch::async, [&] { return chip->Probe(CancelToken::None()); });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return queued_calls == 2; }));
  }
  held_cancel.Cancel();
  EXPECT_THROW(held.get(), OperationCancelled);

  gone = std::async(std::launch::async, [&] { chip.reset(); });
  // The device's own limit is two minutes; a chip that waits for it is still here after one.
  const bool ended = gone.wait_for(60s) == std::future_status::ready;
  if (!ended) tpm.Release();
  gone.wait();
  ASSERT_TRUE(ended) << "the chip waited for the TPM's answer";
  EXPECT_THROW(queued.get(), OperationCancelled);
  EXPECT_EQ(tpm.Held(), 1u);
  std::lock_guard lock(mu);
  EXPECT_EQ(opened, 1u);
}

}  // namespace
}  // namespace kova::tpm
