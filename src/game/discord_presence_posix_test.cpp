// The presence conversation against a scripted chat client over a socket pair.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "game/discord_presence.h"
#include "testkit/game/chat_client_fake.h"
#include "testkit/game/log_capture.h"
#include "testkit/game/socket_stream.h"

namespace kova::game {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testkit::FakeChatClient;

// Pid the run puts in every SET_ACTIVITY, checked in the clear's args.
constexpr std::uint32_t kPid = 4242;
constexpr char kAppId[] = "1234567890123456789";
// A READY answer to the handshake; of it, the run checks only evt.
constexpr char kReady[] = R"({"cmd":"DISPATCH","data":{"v":1},"evt":"READY"})";

// Hands out its one stream on the first connect and null after that; a null stream from the start
// makes the run report not running.
class OneStream final : public IDiscordTransport {
 public:
  explicit OneStream(std::unique_ptr<IDiscordStream> stream) : stream_(std::move(stream)) {}
  std::unique_ptr<IDiscordStream> ConnectAsync(const CancelToken& cancel) override {
    return std::move(stream_);
  }

 private:
  std::unique_ptr<IDiscordStream> stream_;
};

// One run of the presence on a worker, over a manual clock, with the chat client's end in the
// test's hands.
class Conversation {
 public:
  Conversation() {
    // ours goes to the run, theirs to the fake chat client.
    auto [ours, theirs] = testkit::StreamPair();
    chat_ = std::make_unique<FakeChatClient>(std::move(theirs));
    presence_ = std::make_unique<DiscordPresence>(std::make_shared<OneStream>(std::move(ours)),
                                                  kAppId, log_.Log(), &timers_);
    // The run starts at once, so each test plays the client from its first read; the padded name
    // trims to Solmere, and 1765650000999 ms floors to 1765650000 s.
    worker_ = std::thread([this] {
      presence_->RunAsync(kPid, "  Solmere  ", FromUnixMillis(1765650000999), cancel_.Token());
    });
  }
  // Joining in the destructor body, before members are destroyed, keeps presence_ and the stream
  // alive until the run returns.
  ~Conversation() { End(); }

  FakeChatClient& Chat() { return *chat_; }
  void Cancel() { cancel_.Cancel(); }
  // Lets `step` pass once the run has armed its time budget.
  void Pass(Duration step) {
    // Waiting for the pending timer first matters: advancing before the run calls CancelAfter
    // would leave its budget unexpired after the step.
    ASSERT_TRUE(timers_.WaitForPending(1));
    clock_.Advance(step);
  }
  void End() {
    if (worker_.joinable()) worker_.join();
  }
  std::vector<std::string> Log() const { return log_.Texts("discord"); }

  // Reads the handshake, answers READY and reads the activity; returns its nonce.
  std::string Accepting() {
    const auto hello = chat_->Read();
    EXPECT_EQ(hello.op, 0u);
    EXPECT_EQ(hello.payload, std::string(R"({"v":1,"client_id":")") + kAppId + "\"}");
    chat_->Write(1, kReady);
    const auto activity = chat_->Read();
    EXPECT_EQ(activity.op, 1u);
    return activity.Json().value("nonce", "");
  }

 private:
  // Declared before timers_, which is built over it.
  ManualClock clock_;
  TimerService timers_{clock_};
  testkit::LogCapture log_;
  CancelSource cancel_;
  std::unique_ptr<FakeChatClient> chat_;
  std::unique_ptr<DiscordPresence> presence_;
  std::thread worker_;
};

TEST(DiscordConversationTest, ShowsTheActivityAnswersPingsAndClearsAtTheEnd) {
  Conversation talk;
  FakeChatClient& chat = talk.Chat();
  const auto hello = chat.Read();
  EXPECT_EQ(hello.op, 0u);
  EXPECT_EQ(hello.payload, R"({"v":1,"client_id":"1234567890123456789"})");
  chat.Write(1, kReady);

  const auto activity = chat.Read();
  ASSERT_EQ(activity.op, 1u);
  const std::string nonce = activity.Json().value("nonce", "");
  EXPECT_EQ(activity.payload, DiscordPresence::Activity(kPid, "Solmere", 1765650000, nonce));

  // A ping while the answer is awaited, an answer to another command, then the right one.
  chat.Write(3, R"({"ping":1})");
  const auto pong = chat.Read();
  EXPECT_EQ(pong.op, 4u);
  EXPECT_EQ(pong.payload, R"({"ping":1})");
  // An ERROR for another nonce is not this activity's answer and is skipped.
  chat.Write(1, R"({"cmd":"SET_ACTIVITY","evt":"ERROR","nonce":"another"})");
  // A null evt with the right nonce accepts the activity.
  chat.Write(1, R"({"cmd":"SET_ACTIVITY","data":{},"evt":null,"nonce":")" + nonce + "\"}");

  // Held: pings go on being answered, also empty ones.
  chat.Write(3, "");
  // A zero-length ping gets a zero-length pong, since the run skips parsing empty payloads.
  EXPECT_EQ(chat.Read().op, 4u);
  chat.Write(3, R"({"n":2})");
  EXPECT_EQ(chat.Read().payload, R"({"n":2})");
  // The pong just read shows the run is draining, so the line has been written.
  EXPECT_THAT(talk.Log(), ElementsAre("activity set"));

  // Ending the game makes the drain return true, and the run then sends the clear.
  talk.Cancel();
  const auto clear = chat.Read();
  EXPECT_EQ(clear.op, 1u);
  const auto json = clear.Json();
  EXPECT_EQ(json["cmd"], "SET_ACTIVITY");
  EXPECT_EQ(json["args"], nlohmann::json::parse(R"({"pid":4242})"));
  // The clear carries a fresh nonce of its own, not the activity's.
  EXPECT_NE(json.value("nonce", ""), nonce);
  EXPECT_EQ(json.value("nonce", "").size(), 36u);
  EXPECT_TRUE(chat.ReadsEnd());  // nothing more, and the pipe closed without an answer
  talk.End();
  EXPECT_THAT(talk.Log(), ElementsAre("activity set"));
}

// Each script plays the chat client's part until the run must have ended; the run then writes
// exactly the listed lines and sends no clearing command.
TEST(DiscordConversationTest, EndsQuietlyWithOneLineWhenTheClientMisbehaves) {
  // Builds a header in Frame's layout with no payload bytes behind it.
  const auto header = [](std::uint32_t op, std::uint32_t length) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t value : {op, length}) {
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    return bytes;
  };
  const struct {
    const char* name;
    std::function<void(Conversation&)> script;
    std::vector<std::string> log;
  } cases[] = {
      {"a ping instead of READY",
       [](Conversation& c) {
         c.Chat().Read();
         // The run logs the opcode it got in place of a READY frame.
         c.Chat().Write(3, "{}");
       },
       {"refused the handshake (op 3)"}},
      {"another event than READY",
       [](Conversation& c) {
         c.Chat().Read();
         // READY is matched case-sensitively, so the lowercase form fails.
         c.Chat().Write(1, R"({"evt":"ready"})");
       },
       {"refused the handshake (op 1)"}},
      {"the activity refused",
       [](Conversation& c) {
         const std::string nonce = c.Accepting();
         c.Chat().Write(1, R"({"evt":"ERROR","nonce":")" + nonce + "\"}");
       },
       {"activity refused"}},
      {"closed before accepting",
       [](Conversation& c) {
         c.Accepting();
         c.Chat().Write(2, R"({"code":1000})");
       },
       {"closed by Discord"}},
      {"opcode 5, its payload never sent",
       [&](Conversation& c) {
         c.Chat().Read();
         // Opcode 5 is above kPong, so the header alone is refused and the run never waits for the
         // 10 bytes.
         c.Chat().WriteBytes(header(5, 10));
       },
       {"failed: FormatException"}},
      {"65,537 bytes announced and never sent",
       [&](Conversation& c) {
         c.Chat().Read();
         // One byte over kMaxPayload, refused from the header.
         c.Chat().WriteBytes(header(1, 65537));
       },
       {"failed: FormatException"}},
      {"a payload that is not JSON",
       [](Conversation& c) {
         c.Chat().Read();
         // The closing brace is missing.
         c.Chat().Write(1, R"({"evt":"READY")");
       },
       {"failed: FormatException"}},
      {"a repeated key",
       [](Conversation& c) {
         c.Chat().Read();
         // Refused by ParseStrictly even though both values agree.
         c.Chat().Write(1, R"({"evt":"READY","evt":"READY"})");
       },
       {"failed: FormatException"}},
      {"no answer within five seconds",
       [](Conversation& c) {
         c.Accepting();
         // Exactly answer_time passes with no answer, so the budget fires while waiting is set.
         c.Pass(std::chrono::seconds(5));
       },
       {"no answer"}},
      {"the game ends during the handshake",
       [](Conversation& c) {
         c.Chat().Read();
         // The game ending is no failure, so nothing is logged and no clear follows.
         c.Cancel();
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conversation talk;
    c.script(talk);
    // In each case, the run closes the stream with nothing further written, in particular no
    // clear.
    EXPECT_TRUE(talk.Chat().ReadsEnd());
    talk.End();
    EXPECT_THAT(talk.Log(), ElementsAreArray(c.log));
  }
}

TEST(DiscordConversationTest, AClientThatGoesAwayEndsTheRunWithoutAClear) {
  {
    SCOPED_TRACE("closed while held");
    Conversation talk;
    const std::string nonce = talk.Accepting();
    // A frame with the nonce and no evt accepts the activity.
    talk.Chat().Write(1, R"({"nonce":")" + nonce + "\"}");
    // A close while held makes the drain return false, so no clear follows.
    talk.Chat().Write(2, "{}");
    EXPECT_TRUE(talk.Chat().ReadsEnd());
    talk.End();
    EXPECT_THAT(talk.Log(), ElementsAre("activity set"));
  }
  {
    SCOPED_TRACE("stream ends inside a frame");
    Conversation talk;
    talk.Chat().Read();
    // Three of the eight header bytes, then the end of the stream.
    talk.Chat().WriteBytes({1, 0, 0});
    talk.Chat().Close();
    talk.End();
    // ReadExactly sees the stream end inside the header.
    EXPECT_THAT(talk.Log(), ElementsAre("failed: EndOfStreamException"));
  }
}

TEST(DiscordConversationTest, NoClientIsOneLine) {
  testkit::LogCapture log;
  // No timers are given, so the presence runs its own TimerService.
  DiscordPresence presence(std::make_shared<OneStream>(nullptr), kAppId, log.Log());
  presence.RunAsync(kPid, "Solmere", UtcTime{}, CancelToken::None());
  EXPECT_THAT(log.Texts("discord"), ElementsAre("not running"));
}

}  // namespace
}  // namespace kova::game
