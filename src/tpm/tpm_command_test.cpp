/*
 * Tests framing and answer handling against a scripted device that returns queued answers in order
 * and records every command sent. TpmResponseOf builds a no-sessions answer whose size field can
 * be skewed by size_error. Expected bytes are written out by hand, so Marshal and ReadAnswer are
 * checked against the layout rather than against each other.
 */
#include "tpm/tpm_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

#include "testkit/tpm/tpm_test_data.h"
#include "tpm/tpm_attestor.h"
#include "tpm/tpm_errors.h"

namespace kova::tpm {
namespace {

using ::testing::ElementsAreArray;

// A TPM whose answers are scripted; it records what it was sent.
class ScriptedDevice : public ITpmDevice {
 public:
  Bytes Submit(ByteSpan command) override {
    sent.push_back(ToBytes(command));
    // Running out of scripted answers throws, so a test that sends more commands than it scripted
    // fails instead of reading stale data.
    if (answers.empty()) throw TpmCommandException("no answer scripted", 0);
    Bytes next = answers.front();
    answers.pop_front();
    return next;
  }
  std::deque<Bytes> answers;
  std::vector<Bytes> sent;
};

Bytes TpmResponseOf(std::uint32_t code, const Bytes& body = {}, int size_error = 0) {
  return TpmWriter()
      .U16(TPM_ST_NO_SESSIONS)
      .U32(static_cast<std::uint32_t>(10 + body.size() + size_error))
      .U32(code)
      .Bytes(body)
      .ToBytes();
}

TEST(TpmCommandTest, MarshalsHandlesSessionsAndParameters) {
  TpmCommand evict{TPM_CC_EvictControl,
                   {TPM_RH_OWNER, 0x80000001},
                   {TPM_RS_PW},
                   TpmWriter().U32(0x81010F1C).ToBytes()};
  // 0x23 = 35 bytes: the 10-byte header, two handles (8), the 4-byte authorization size, one
  // 9-byte session and a 4-byte parameter.
  EXPECT_THAT(evict.Marshal(),
              ElementsAreArray<std::uint8_t>(
                  {0x80, 0x02, 0,    0,    0,    0x23, 0, 0,    0x01, 0x20,           //
                   0x40, 0,    0,    0x01, 0x80, 0,    0, 0x01,                       //
                   0,    0,    0,    9,    0x40, 0,    0, 9,    0,    0,    1, 0, 0,  //
                   0x81, 0x01, 0x0F, 0x1C}));
  TpmCommand flush{TPM_CC_FlushContext, {}, {}, TpmWriter().U32(0x03000000).ToBytes()};
  // Without sessions there is no authorization size: 10 + 4 = 14 bytes.
  EXPECT_THAT(flush.Marshal(), ElementsAreArray<std::uint8_t>(
                                   {0x80, 0x01, 0, 0, 0, 14, 0, 0, 0x01, 0x65, 3, 0, 0, 0}));
}

TEST(TpmCommandTest, BadAnswersFailWithTheirCode) {
  struct Case {
    Bytes answer;
    bool sessions;
    std::string message;  // empty: a TpmFormatException
  };
  // Taken without sessions, params reads as a handle 4 and four more bytes; taken with sessions,
  // as parameterSize 4 and its four bytes.
  const Bytes params = TpmWriter().U32(4).U32(0xAABBCCDD).ToBytes();
  // Against an 18-byte answer the skewed size field reads 0x13 or 0x11, and the message carries
  // that field; the last case holds two bytes where a four-byte parameterSize is expected.
  const std::vector<Case> cases = {
      {TpmResponseOf(0x101), false, "the TPM refused a command (0x00000101)"},
      {TpmResponseOf(0, params, 1), true, "the TPM response size does not match (0x00000013)"},
      {TpmResponseOf(0, params, -1), true, "the TPM response size does not match (0x00000011)"},
      {Bytes{0x80, 0x01, 0, 0, 0}, false, ""},
      {TpmResponseOf(0, TpmWriter().U32(5).U32(0).ToBytes()), true, ""},  // parameterSize too big
      {TpmResponseOf(0, {0, 0}), true, ""},
  };
  for (const Case& c : cases) {
    if (c.message.empty()) {
      EXPECT_THROW(ReadAnswer(c.answer, 0, c.sessions), TpmFormatException);
    } else {
      EXPECT_THAT([&] { ReadAnswer(c.answer, 0, c.sessions); },
                  ::testing::ThrowsMessage<TpmCommandException>(c.message));
    }
  }
  // Read without sessions and with one answer handle, the first u32 of params becomes the handle.
  TpmAnswer good = ReadAnswer(TpmResponseOf(0, params), 1, false);
  EXPECT_EQ(good.handles, std::vector<std::uint32_t>{4});
}

TEST(TpmCommandTest, ACommandTheTpmCouldNotStartIsSubmittedAgain) {
  ScriptedDevice device;
  device.answers = {TpmResponseOf(0x922), TpmResponseOf(0x908), TpmResponseOf(0x90A),
                    TpmResponseOf(0, {0, 0, 0, 7})};
  TpmCommand command{TPM_CC_FlushContext, {}, {}, TpmWriter().U32(0x03000000).ToBytes()};
  // The three codes that ask for resubmission are each retried, and the fourth answer is parsed.
  EXPECT_EQ(Execute(device, command).parameters, (Bytes{0, 0, 0, 7}));
  ASSERT_EQ(device.sent.size(), 4u);
  // The resent command is byte for byte the one first marshalled.
  EXPECT_EQ(device.sent[3], command.Marshal());

  device.answers.assign(100, TpmResponseOf(0x922));
  EXPECT_THAT([&] { Execute(device, command); }, ::testing::ThrowsMessage<TpmCommandException>(
                                                     "the TPM refused a command (0x00000922)"));
  // The bounded retries use up only part of the hundred queued answers, and the last refusal
  // surfaces as the TPM's error.
  EXPECT_LT(device.answers.size(), 100u);
  EXPECT_GT(device.answers.size(), 0u);
}

TEST(TpmCommandTest, SlotReadingTellsAnEmptyHandleFromOtherErrors) {
  ScriptedDevice device;
  device.answers = {
      TpmResponseOf(0x18B), TpmResponseOf(0x084),
      TpmResponseOf(0, TpmWriter().Sized(test::RsaAkPublic()).ToBytes()),
      TpmResponseOf(0, TpmWriter().Sized(test::EccPublicWithOptionalFields()).ToBytes())};
  // 0x18B is a handle error and so an empty slot; 0x084 is not, so the second read throws.
  EXPECT_EQ(ReadSlot(device, 0x81010F1C, nullptr), AkSlot::kEmpty);
  EXPECT_THROW(ReadSlot(device, 0x81010F1C, nullptr), TpmCommandException);
  Bytes public_area;
  EXPECT_EQ(ReadSlot(device, 0x81010F1C, &public_area), AkSlot::kOurs);
  EXPECT_EQ(public_area, test::RsaAkPublic());
  // An ECC public area in the slot is reported as taken rather than ours.
  EXPECT_EQ(ReadSlot(device, 0x81010F1C, nullptr), AkSlot::kTaken);
}

TEST(TpmCommandTest, AQuoteWithAnUnexpectedSchemeIsRefused) {
  // The signature algorithm 0x001B is none that ReadSignature accepts, so the quote fails naming
  // it.
  Bytes body =
      TpmWriter().U32(10).Sized(Bytes{1, 2}).U16(0x001B).U16(0x000B).Sized(Bytes{7}).ToBytes();
  // The quote's answer: parameterSize, then TPM2B_ATTEST and the SM2 signature.
  Bytes answer = TpmWriter()
                     .U16(TPM_ST_SESSIONS)
                     .U32(static_cast<std::uint32_t>(10 + body.size()))
                     .U32(0)
                     .Bytes(body)
                     .ToBytes();
  auto scripted = std::make_unique<ScriptedDevice>();
  scripted->answers = {TpmResponseOf(0, TpmWriter().Sized(test::RsaAkPublic()).ToBytes()), answer};
  auto ak = PersistentAk::Open(std::move(scripted), 0x81010F1C);
  EXPECT_THAT([&] { ak->Quote(Bytes(32, 1)); },
              ::testing::ThrowsMessage<TpmCommandException>(
                  "the TPM signed with an unexpected scheme 0x001b (0x0000001b)"));
}

TEST(TpmCommandTest, AnEmptySlotIsNeverAskedForAQuote) {
  auto scripted = std::make_unique<ScriptedDevice>();
  ScriptedDevice& device = *scripted;
  device.answers = {TpmResponseOf(0x18B)};
  auto ak = PersistentAk::Open(std::move(scripted), 0x81010F1C);
  EXPECT_THROW(ak->Quote(Bytes(32, 1)), InvalidOperationException);
  // Only the slot read reached the device; the quote was refused before any command was sent.
  EXPECT_EQ(device.sent.size(), 1u);
  ak->Dispose();
  // After Dispose the same call fails as disposed rather than as an empty slot.
  EXPECT_THROW(ak->Quote(Bytes(32, 1)), ObjectDisposedException);
}

}  // namespace
}  // namespace kova::tpm
