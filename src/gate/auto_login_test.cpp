/*
 * Tests the auto-login against fakes: a protector that hands back the sealed bytes as the password
 * and fails on a leading 0xFF, and a ticket source that records each account asked for and returns
 * a fixed four-byte ticket or throws a preset refusal. The fixture builds auto-logins sharing
 * those fakes and one log capture, so each test reads back which accounts were fetched, how often
 * a password was opened and which auto-login lines were written.
 */
#include "gate/auto_login.h"

#include <gtest/gtest.h>

#include "wire/pipe_protocol.h"
#include "testkit/game/log_capture.h"

namespace kova::gate {
namespace {

using Bytes = std::vector<std::uint8_t>;

// "Opens" a sealed password by handing back its bytes; a sealed value starting with 0xFF fails.
class FakeProtector : public IPasswordProtector {
 public:
  Bytes Protect(std::span<const std::uint8_t> plain) override {
    return {plain.begin(), plain.end()};
  }
  SecretBytes Unprotect(std::span<const std::uint8_t> sealed) override {
    // Counts every call, so a test can prove the password was never opened.
    ++opened;
    // The thrown message reappears inside the logged line that the cases expect.
    if (!sealed.empty() && sealed[0] == 0xFF)
      throw IOException("CryptUnprotectData failed: error 13");
    return SecretBytes(sealed);
  }
  int opened = 0;
};

class FakeTickets : public ITicketSource, public IOutcomeSource {
 public:
  SecretBytes FetchAsync(std::string_view account, const CancelToken&) override {
    accounts.emplace_back(account);
    // The account is recorded before a refusal throws, so a refused fetch still counts as one
    // fetch.
    if (refusal) throw GateRefusedException(*refusal);
    return SecretBytes(Bytes{0xA1, 0xB2, 0xC3, 0xD4});
  }
  // A test may set `life` to zero to see that the handover copies it.
  std::chrono::milliseconds LastTicketLife() const override { return life; }
  std::optional<LoginOutcome> AskOutcomeAsync(std::string_view, std::span<const std::uint8_t>,
                                              const CancelToken&) override {
    return LoginOutcome::In;
  }
  std::vector<std::string> accounts;
  std::optional<TicketRefusal> refusal;
  std::chrono::milliseconds life{42000};
};

// Copies the text's bytes without a terminator; "pw" gives two bytes.
Bytes Of(std::string_view text) { return {text.begin(), text.end()}; }

class AutoLoginTest : public ::testing::Test {
 protected:
  std::unique_ptr<AccountAutoLogin> Make(std::string login, Bytes sealed) {
    return std::make_unique<AccountAutoLogin>(std::move(login), std::move(sealed), protector_,
                                              tickets_, capture_.Log());
  }
  // Defaults to protocol 2, the lowest the auto-login accepts, with a token that never cancels.
  std::optional<SecretBytes> Build(AccountAutoLogin& login, std::uint32_t protocol = 2) {
    return login.BuildLoginFrameAsync(nonce_, protocol, CancelToken::None());
  }
  // Only the auto-login category's lines, in the order written, so `back()` is the latest.
  std::vector<std::string> Lines() { return capture_.Texts("auto-login"); }

  std::array<std::uint8_t, 16> nonce_{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::shared_ptr<FakeProtector> protector_ = std::make_shared<FakeProtector>();
  std::shared_ptr<FakeTickets> tickets_ = std::make_shared<FakeTickets>();
  testkit::LogCapture capture_;
};

TEST_F(AutoLoginTest, BuildsTheLoginFrameAndLeavesOneHandover) {
  // Both values sit exactly at their limits: 14 login bytes and 16 password bytes.
  auto login = Make("fourteen_chars", Of("sixteen-byte-pwd"));
  std::optional<SecretBytes> frame = Build(*login);
  ASSERT_TRUE(frame);
  // Encoded from the same nonce, the plain inputs and the fake ticket, so the comparison shows the
  // auto-login feeds the encoder exactly these.
  SecretBytes expected =
      game::PipeProtocol::EncodeLogin(nonce_, Of("fourteen_chars"), Of("sixteen-byte-pwd"),
                                      Bytes{0xA1, 0xB2, 0xC3, 0xD4}, game::WireLayout::Current());
  EXPECT_EQ(Bytes(frame->span().begin(), frame->span().end()),
            Bytes(expected.span().begin(), expected.span().end()));

  std::unique_ptr<LoginHandover> handover = login->TakeHandover();
  ASSERT_TRUE(handover);
  EXPECT_EQ(handover->Account(), "fourteen_chars");
  EXPECT_EQ(Bytes(handover->Ticket().span().begin(), handover->Ticket().span().end()),
            (Bytes{0xA1, 0xB2, 0xC3, 0xD4}));
  EXPECT_EQ(handover->TicketLife(), std::chrono::milliseconds(42000));
  // The handover's source is the ticket fake itself, seen through its outcome interface.
  EXPECT_EQ(&handover->Source(), static_cast<IOutcomeSource*>(tickets_.get()));
  // Taking empties the slot, so a second take gets nothing.
  EXPECT_FALSE(login->TakeHandover());
  EXPECT_TRUE(Lines().empty());

  // A gate that gave no life leaves a handover with none; a second build replaces the first.
  tickets_->life = std::chrono::milliseconds(0);
  // Two builds before one take: only the second handover remains, and the exchange frees the
  // first.
  ASSERT_TRUE(Build(*login));
  ASSERT_TRUE(Build(*login));
  handover = login->TakeHandover();
  ASSERT_TRUE(handover);
  EXPECT_EQ(handover->TicketLife(), std::chrono::milliseconds(0));
  EXPECT_FALSE(login->TakeHandover());
  // Destroying the auto-login with a handover left in it is clean (its ticket wipes itself).
  ASSERT_TRUE(Build(*login));
  // Destroys the auto-login while a handover is pending, leaving the destructor to free it.
  login.reset();
}

TEST_F(AutoLoginTest, CasesWhereThePlayerLogsInByHand) {
  struct Case {
    std::string login;
    Bytes sealed;
    std::uint32_t protocol;
    bool fetches;
    std::string line;
  } cases[] = {
      {"player", Of("pw"), 1, false,
       "the game's guard speaks protocol 1; auto-login needs 2, so the player logs in by hand"},
      {"player", Of("pw"), 0, false,
       "the game's guard speaks protocol 0; auto-login needs 2, so the player logs in by hand"},
      {"fifteen_chars_x", Of("pw"), 2, false,
       "the account name does not fit the login block; the player logs in by hand"},
      {"", Of("pw"), 2, false,
       "the account name does not fit the login block; the player logs in by hand"},
      {"pl\xC3\xA4yer", Of("pw"), 2, false,
       "the account name does not fit the login block; the player logs in by hand"},
      {"player", Of("seventeen-bytes!!"), 2, true,
       "the saved password does not fit the login block; the player logs in by hand"},
      {"player", Bytes{}, 2, true,
       "the saved password does not fit the login block; the player logs in by hand"},
      {"player", Bytes{0xFF, 1}, 2, true,
       "the saved password could not be opened: IOException: CryptUnprotectData failed: error "
       "13; the player logs in by hand"},
  };
  // Each case clears the fetch record and makes a fresh auto-login; `fetches` separates the checks
  // made before the ticket fetch (protocol, login) from those made after it (password).
  for (const Case& c : cases) {
    tickets_->accounts.clear();
    auto login = Make(c.login, c.sealed);
    EXPECT_FALSE(Build(*login, c.protocol)) << c.line;
    EXPECT_EQ(tickets_->accounts.size(), c.fetches ? 1u : 0u) << c.line;
    EXPECT_FALSE(login->TakeHandover()) << c.line;
    // Only the latest line is compared, since the capture keeps the lines of earlier cases.
    EXPECT_EQ(Lines().back(), c.line);
  }
}

TEST_F(AutoLoginTest, AGateRefusalPassesThroughBeforeThePasswordIsOpened) {
  // The refusal must reach the caller as the exception, and since the fetch comes first the
  // protector is never called.
  tickets_->refusal = TicketRefusal::DeviceBanned;
  auto login = Make("player", Of("pw"));
  try {
    Build(*login);
    ADD_FAILURE() << "no refusal";
  } catch (const GateRefusedException& e) {
    EXPECT_EQ(e.Refusal(), TicketRefusal::DeviceBanned);
  }
  EXPECT_EQ(protector_->opened, 0);
  EXPECT_FALSE(login->TakeHandover());
}

TEST_F(AutoLoginTest, CanOpenChecksThePasswordBeforeAnyTicket) {
  // Exactly 16 bytes is accepted and logs nothing.
  EXPECT_TRUE(AccountAutoLogin::CanOpen(*protector_, Of("sixteen-byte-pwd"), capture_.Log()));
  EXPECT_TRUE(Lines().empty());
  struct Case {
    Bytes sealed;
    std::string line;
  } cases[] = {
      {Of("seventeen-bytes!!"),
       "the saved password does not fit the login block; the start is refused before any ticket "
       "is asked for"},
      {Bytes{},
       "the saved password does not fit the login block; the start is refused before any ticket "
       "is asked for"},
      {Bytes{0xFF},
       "the saved password could not be opened: IOException: CryptUnprotectData failed: error "
       "13; the start is refused before any ticket is asked for"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(AccountAutoLogin::CanOpen(*protector_, c.sealed, capture_.Log())) << c.line;
    EXPECT_EQ(Lines().back(), c.line);
  }
  // CanOpen never touches a ticket source, so no account was fetched across all the cases.
  EXPECT_TRUE(tickets_->accounts.empty());
}

}  // namespace
}  // namespace kova::gate
