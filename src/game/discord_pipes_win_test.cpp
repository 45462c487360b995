// The chat client's named pipes against a stand-in client serving one of them.
#include "game/discord_pipes_win.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "testkit/game/chat_client_fake.h"
#include "testkit/game/log_capture.h"
#include "testkit/platform/stack_paint_win.h"

namespace kova::game {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;

// Serves "\\.\pipe\discord-ipc-<n>" for one connection.
class PipeServer {
 public:
  // FILE_FLAG_FIRST_PIPE_INSTANCE makes creation fail when a pipe of this name already exists,
  // which Listening then reports. The pipe has one instance with 64 KiB buffers each way.
  explicit PipeServer(int n) {
    const std::wstring name = L"\\\\.\\pipe\\discord-ipc-" + std::to_wstring(n);
    pipe_ = CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
  }
  ~PipeServer() {
    if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
  }
  bool Listening() const { return pipe_ != INVALID_HANDLE_VALUE; }

  // The chat client's end once the launcher has connected.
  std::unique_ptr<testkit::FakeChatClient> Accept() {
    // Overlapped, so the connect can be waited on for at most 30 seconds instead of blocking for
    // good.
    OVERLAPPED overlapped = {};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool connected = ConnectNamedPipe(pipe_, &overlapped) != 0;
    const DWORD error = connected ? ERROR_SUCCESS : GetLastError();
    // ERROR_PIPE_CONNECTED means the launcher connected between the pipe's creation and this call,
    // which also counts as connected.
    if (error == ERROR_PIPE_CONNECTED) connected = true;
    // A result of 0 is WAIT_OBJECT_0; only then is the connect's outcome fetched.
    if (error == ERROR_IO_PENDING && WaitForSingleObject(overlapped.hEvent, 30000) == 0) {
      DWORD ignored = 0;
      connected = GetOverlappedResult(pipe_, &overlapped, &ignored, FALSE) != 0;
    }
    if (!connected && error == ERROR_IO_PENDING) {
      // The wait is over, the call not: it ends before its OVERLAPPED on this frame goes.
      CancelIoEx(pipe_, &overlapped);
      DWORD ignored = 0;
      // TRUE blocks until the cancelled connect has truly finished.
      GetOverlappedResult(pipe_, &overlapped, &ignored, TRUE);
    }
    CloseHandle(overlapped.hEvent);
    if (!connected) return nullptr;
    // Taking the handle out keeps the destructor from closing the pipe that the returned client
    // now uses.
    HANDLE pipe = std::exchange(pipe_, INVALID_HANDLE_VALUE);
    return std::make_unique<testkit::FakeChatClient>(DiscordPipes::StreamOf(pipe));
  }

 private:
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
};

TEST(DiscordPipesTest, FindsTheClientOnPipe3AndHoldsTheConversation) {
  PipeServer server(3);
  ASSERT_TRUE(server.Listening());
  testkit::LogCapture log;
  DiscordPresence presence(std::make_shared<DiscordPipes>(milliseconds(100)), "1234567890123456789",
                           log.Log());
  CancelSource cancel;
  std::thread run(
      [&] { presence.RunAsync(77, "Solmere", FromUnixMillis(1765650000000), cancel.Token()); });
  auto chat = server.Accept();
  ASSERT_NE(chat, nullptr);
  // The handshake comes first, before anything is written back.
  EXPECT_EQ(chat->Read().payload, R"({"v":1,"client_id":"1234567890123456789"})");
  chat->Write(1, R"({"evt":"READY"})");
  const auto activity = chat->Read();
  const std::string nonce = activity.Json().value("nonce", "");
  EXPECT_EQ(activity.payload, DiscordPresence::Activity(77, "Solmere", 1765650000, nonce));
  // A null evt with the activity's nonce is the acceptance, so the run moves on to answering
  // pings.
  chat->Write(1, R"({"evt":null,"nonce":")" + nonce + "\"}");
  chat->Write(3, R"({"p":1})");
  const auto pong = chat->Read();
  EXPECT_EQ(pong.op, 4u);
  EXPECT_EQ(pong.payload, R"({"p":1})");

  cancel.Cancel();
  // After cancel, the run writes the clear with only pid under args and closes the pipe without
  // awaiting an answer.
  const auto clear = chat->Read();
  EXPECT_EQ(clear.Json()["args"], nlohmann::json::parse(R"({"pid":77})"));
  EXPECT_TRUE(chat->ReadsEnd());
  run.join();
  EXPECT_THAT(log.Texts("discord"), ElementsAre("activity set"));
}

TEST(DiscordPipesTest, NoClientOnAnyPipeIsNotRunning) {
  testkit::LogCapture log;
  DiscordPresence presence(std::make_shared<DiscordPipes>(milliseconds(20)), "1234567890123456789",
                           log.Log());
  // No pipe is served, so the transport gives null and RunAsync logs one line and returns.
  presence.RunAsync(77, "Solmere", FromUnixMillis(0), CancelToken::None());
  EXPECT_THAT(log.Texts("discord"), ElementsAre("not running"));
}

TEST(DiscordPipesTest, ConnectingStopsWhenCancelled) {
  DiscordPipes pipes(std::chrono::seconds(30));
  CancelSource cancel;
  // Already cancelled before connecting, so ConnectAsync must throw rather than return.
  cancel.Cancel();
  EXPECT_THROW(pipes.ConnectAsync(cancel.Token()), OperationCancelled);
}

// A read cancelled before the chat client wrote leaves nothing pending that the client's later
// bytes would complete into this thread's stack.
TEST(DiscordPipesTest, ACancelledReadLeavesNothingThatWritesIntoTheStackLater) {
  PipeServer server(6);
  ASSERT_TRUE(server.Listening());
  // This end plays the launcher; the server's end becomes the chat client once accepted.
  const HANDLE own = CreateFileW(L"\\\\.\\pipe\\discord-ipc-6", GENERIC_READ | GENERIC_WRITE, 0,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(own, INVALID_HANDLE_VALUE) << GetLastError();
  const std::unique_ptr<IDiscordStream> stream = DiscordPipes::StreamOf(own);
  const std::unique_ptr<testkit::FakeChatClient> chat = server.Accept();
  ASSERT_TRUE(chat);
  TimerService timers;
  CancelSource stop(timers);
  // No bytes are sent, so after 1 ms the read ends in OperationCancelled.
  stop.CancelAfter(milliseconds(1));
  std::vector<std::uint8_t> buffer(64);
  EXPECT_THROW(stream->Read(buffer, stop.Token()), OperationCancelled);
  // Three bytes written only after the read was cancelled; zero changed stack bytes is the pass
  // condition.
  EXPECT_EQ(testkit::StackBytesChangedMeanwhile([&] { chat->WriteBytes({1, 2, 3}); }), 0u);
}

}  // namespace
}  // namespace kova::game
