/*
 * Checks the gate's words and messages against the English and Russian text tables: exact parsing
 * of state words, the message for every ticket refusal with and without a refused TPM, which login
 * outcomes get a message and which stay quiet, the text of GateRefusedException, and how a
 * GameEnd's message follows its outcome or refusal.
 */
#include "gate/refusals.h"

#include <gtest/gtest.h>

#include "gate/game_end.h"

namespace kova::gate {
namespace {

using texts::TextKey;
using texts::Texts;

// Dereferences the lookup directly, so the tests rely on a "ru" table existing.
const Texts& Russian() { return *Texts::ForCode("ru"); }

TEST(LoginOutcomesTest, ParsesTheExactStateWordsOnly) {
  // Besides each state word, near misses are listed: "unknown" is no state word, and case,
  // trailing space, empty and partial words all give Unknown.
  const std::pair<const char*, LoginOutcome> kCases[] = {
      {"in", LoginOutcome::In},
      {"password", LoginOutcome::Password},
      {"account-banned", LoginOutcome::AccountBanned},
      {"in-use", LoginOutcome::InUse},
      {"checkin-refused", LoginOutcome::CheckinRefused},
      {"device-banned", LoginOutcome::DeviceBanned},
      {"too-many-devices", LoginOutcome::TooManyDevices},
      {"too-many-accounts", LoginOutcome::TooManyAccounts},
      {"invalid", LoginOutcome::Invalid},
      {"unused", LoginOutcome::Unused},
      {"pending", LoginOutcome::Pending},
      {"unknown", LoginOutcome::Unknown},
      {"IN", LoginOutcome::Unknown},
      {"in ", LoginOutcome::Unknown},
      {"", LoginOutcome::Unknown},
      {"banned", LoginOutcome::Unknown},
  };
  for (const auto& [word, outcome] : kCases) {
    EXPECT_EQ(LoginOutcomes::Parse(word), outcome) << '"' << word << '"';
  }
}

TEST(RefusalSentencesTest, EachRefusalHasItsMessageInEveryLanguage) {
  struct Case {
    TicketRefusal refusal;
    TextKey with_tpm_refused;
    TextKey without;
  };
  const Case kCases[] = {
      {TicketRefusal::DeviceBanned, &Texts::DEVICE_BANNED, &Texts::DEVICE_BANNED},
      {TicketRefusal::AttestationRequired, &Texts::ATTESTATION_REFUSED,
       &Texts::ATTESTATION_REQUIRED},
      {TicketRefusal::AttestFailed, &Texts::ATTEST_FAILED, &Texts::ATTEST_FAILED},
      {TicketRefusal::TooManyDevices, &Texts::TOO_MANY_DEVICES, &Texts::TOO_MANY_DEVICES},
      {TicketRefusal::TooManyAccounts, &Texts::TOO_MANY_ACCOUNTS, &Texts::TOO_MANY_ACCOUNTS},
      {TicketRefusal::BuildTooOld, &Texts::BUILD_TOO_OLD, &Texts::BUILD_TOO_OLD},
      {TicketRefusal::RateLimited, &Texts::RATE_LIMITED, &Texts::RATE_LIMITED},
      {TicketRefusal::Unavailable, &Texts::GATE_UNREACHABLE, &Texts::GATE_UNREACHABLE},
      {TicketRefusal::Unreachable, &Texts::GATE_UNREACHABLE, &Texts::GATE_UNREACHABLE},
      {TicketRefusal::BadAnswer, &Texts::BAD_ANSWER, &Texts::BAD_ANSWER},
      // A value the gate side never makes still gets a message.
      {static_cast<TicketRefusal>(5), &Texts::ATTEST_FAILED, &Texts::ATTEST_FAILED},
  };
  for (const Case& c : kCases) {
    for (const Texts* texts : {&Texts::English(), &Russian()}) {
      // Each message applied to a table must equal that table's own field, reached through the
      // pointer to member.
      EXPECT_EQ(RefusalSentences::For(c.refusal, true)(*texts), texts->*c.with_tpm_refused)
          << NameOf(c.refusal) << " " << texts->CODE;
      EXPECT_EQ(RefusalSentences::For(c.refusal, false)(*texts), texts->*c.without)
          << NameOf(c.refusal) << " " << texts->CODE;
    }
  }
  // Pins one English text outright, beyond comparing against the table.
  EXPECT_EQ(RefusalSentences::For(TicketRefusal::AttestationRequired, true)(Texts::English()),
            "Telvora did not accept this PC's TPM, so the login was refused.");
  EXPECT_EQ(RefusalSentences::For(TicketRefusal::Unreachable, false)(Russian()),
            Russian().GATE_UNREACHABLE);
  // One object per message, built once.
  EXPECT_EQ(&RefusalSentences::For(TicketRefusal::Unavailable, false),
            &RefusalSentences::For(TicketRefusal::Unreachable, true));
}

TEST(RefusalSentencesTest, LoginOutcomesThatNeedAMessage) {
  const std::pair<LoginOutcome, TextKey> kCases[] = {
      {LoginOutcome::Password, &Texts::PASSWORD_REJECTED},
      {LoginOutcome::AccountBanned, &Texts::ACCOUNT_BANNED},
      {LoginOutcome::InUse, &Texts::IN_USE},
      {LoginOutcome::CheckinRefused, &Texts::LOGIN_REFUSED},
      {LoginOutcome::DeviceBanned, &Texts::DEVICE_BANNED},
      {LoginOutcome::TooManyDevices, &Texts::TOO_MANY_DEVICES},
      {LoginOutcome::TooManyAccounts, &Texts::TOO_MANY_ACCOUNTS},
      {LoginOutcome::Invalid, &Texts::LOGIN_TIMED_OUT},
      {LoginOutcome::Unused, &Texts::LOGIN_SERVER_UNREACHABLE},
  };
  for (const auto& [outcome, key] : kCases) {
    const texts::Sentence* sentence = RefusalSentences::For(outcome);
    ASSERT_NE(sentence, nullptr) << NameOf(outcome);
    EXPECT_EQ((*sentence)(Texts::English()), Texts::English().*key) << NameOf(outcome);
    EXPECT_EQ((*sentence)(Russian()), Russian().*key) << NameOf(outcome);
    // A second lookup returns the same pointer.
    EXPECT_EQ(sentence, RefusalSentences::For(outcome));
  }
  EXPECT_EQ((*RefusalSentences::For(LoginOutcome::Invalid))(Texts::English()),
            "The login took too long and was refused. Try again.");
  // In, Pending and Unknown must give null.
  for (LoginOutcome quiet : {LoginOutcome::In, LoginOutcome::Pending, LoginOutcome::Unknown}) {
    EXPECT_EQ(RefusalSentences::For(quiet), nullptr) << NameOf(quiet);
  }
}

TEST(GateRefusedExceptionTest, CarriesTheRefusalAndNamesIt) {
  try {
    throw GateRefusedException(TicketRefusal::RateLimited);
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "the gate gave no ticket: RateLimited");
    EXPECT_EQ(DescribeException(e), "GateRefusedException: the gate gave no ticket: RateLimited");
    // The reference dynamic_cast throws if the caught object is not a GateRefusedException.
    EXPECT_EQ(dynamic_cast<const GateRefusedException&>(e).Refusal(), TicketRefusal::RateLimited);
  }
}

TEST(RefusalsTest, AGameEndsSentenceFollowsItsOutcomeOrRefusal) {
  GameEnd end;
  end.kill_reason = GameKillReason::LoginRefused;
  end.outcome = LoginOutcome::Password;
  EXPECT_EQ(&RefusalSentences::For(end), RefusalSentences::For(LoginOutcome::Password));
  // Pending has no message and this end carries no refusal, so the AttestFailed message is
  // expected.
  end.outcome = LoginOutcome::Pending;
  EXPECT_EQ(&RefusalSentences::For(end),
            &RefusalSentences::For(TicketRefusal::AttestFailed, false));
  end = GameEnd{};
  // Without an outcome, the ticket refusal's message is used.
  end.kill_reason = GameKillReason::GateRefused;
  end.refusal = TicketRefusal::RateLimited;
  EXPECT_EQ(&RefusalSentences::For(end), &RefusalSentences::For(TicketRefusal::RateLimited, false));
  GameEnd welcomed;
  welcomed.welcomed = true;
  // A welcomed game exiting with 7702 counts as not connected, one exiting with 0 does not, and a
  // default GameEnd does.
  welcomed.exit_code = 7702;
  EXPECT_TRUE(welcomed.NotConnected());
  welcomed.exit_code = 0;
  EXPECT_FALSE(welcomed.NotConnected());
  EXPECT_TRUE(GameEnd{}.NotConnected());
}

}  // namespace
}  // namespace kova::gate
