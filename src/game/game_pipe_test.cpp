/*
 * Runs one set of pipe behaviours against both the platform's pipe and the in-memory pipe, so that
 * session tests over the in-memory pipe can rely on the system pipe acting the same. Each case
 * builds a PipeUnderTest: a server, a connect function that returns the guard-side client, and the
 * process id the server should report for that client. The fixture calls connect before waiting
 * for the connection, because both run on the test thread. The system-only tests check that a name
 * is unique and that the pipe takes one client.
 */
#include "game/game_pipe.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <thread>

#include "base/errors.h"
#include "game/memory_game_pipe.h"
#include "wire/launch_token.h"
#include "testkit/game/game_pipe_test_client.h"

namespace kova::game::testing {

std::string UniquePipeName() {
  std::random_device random;
  std::vector<std::uint8_t> nonce(16);
  // Each random draw is cut to its low 8 bits, and 16 of them make the nonce, so each test asks
  // for its own pipe name.
  for (auto& b : nonce) b = static_cast<std::uint8_t>(random());
  return LaunchToken::PipeName(nonce, WireLayout::Current());
}

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

class MemoryClient final : public TestPipeClient {
 public:
  explicit MemoryClient(MemoryGuardEnd end) : end_(std::move(end)) {}
  void Write(std::span<const std::uint8_t> message) override { end_.Send(message); }
  std::optional<Bytes> Read() override { return end_.Receive(10s); }
  void Close() override { end_.Close(); }

 private:
  MemoryGuardEnd end_;
};

PipeUnderTest MakeMemoryPipe() {
  auto server = std::make_unique<MemoryGamePipe>();
  PipeUnderTest pipe;
  pipe.connect = [guard = server->Guard()] {
    auto client = std::make_unique<MemoryClient>(guard);
    MemoryGuardEnd(guard).Connect(CurrentProcessId());
    return client;
  };
  // Guard() is called above, before the server is moved here, and the lambda keeps its own copy of
  // the guard end.
  pipe.server = std::move(server);
  pipe.client_process_id = CurrentProcessId();
  return pipe;
}

Bytes Sequence(std::size_t n) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), std::uint8_t{0});
  return b;
}

// Runs every behaviour on the platform's pipe and on the in-memory one, so that session tests
// over the in-memory pipe see what the system pipe does.
class GamePipeTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    pipe_ =
        std::string(GetParam()) == "system" ? MakeSystemPipe(UniquePipeName()) : MakeMemoryPipe();
  }
  std::unique_ptr<TestPipeClient> Connect() {
    auto client = pipe_.connect();
    // The client connects first: the wait returns only once a client is there, and nothing else on
    // this thread could connect later.
    pipe_.server->WaitForConnectionAsync({});
    return client;
  }

  PipeUnderTest pipe_;
};

TEST_P(GamePipeTest, LongMessageIsReadIn64BytePieces) {
  auto client = Connect();
  EXPECT_EQ(pipe_.server->ClientProcessId(), pipe_.client_process_id);
  const Bytes message = Sequence(96);
  client->Write(message);
  client->Write(Sequence(32));
  auto first = pipe_.server->ReadFrameAsync(5s, {});
  // The 96-byte message comes back as 64 bytes and then 32, and the second 32-byte write still
  // arrives whole as the third read.
  auto second = pipe_.server->ReadFrameAsync(5s, {});
  auto third = pipe_.server->ReadFrameAsync(5s, {});
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(*first, Bytes(message.begin(), message.begin() + 64));
  EXPECT_EQ(*second, Bytes(message.begin() + 64, message.end()));
  EXPECT_EQ(*third, Sequence(32));
}

TEST_P(GamePipeTest, WritesArriveAsWholeMessages) {
  auto client = Connect();
  pipe_.server->WriteFrameAsync(Sequence(32), {});
  pipe_.server->WriteFrameAsync(Sequence(200), {});
  EXPECT_EQ(client->Read(), Sequence(32));
  EXPECT_EQ(client->Read(), Sequence(200));
}

TEST_P(GamePipeTest, ReadTimesOut) {
  auto client = Connect();
  try {
    pipe_.server->ReadFrameAsync(150ms, {});
    ADD_FAILURE() << "no time-out";
  } catch (const TimeoutException& e) {
    // The 150 ms limit is named as 0.15 s in the message.
    EXPECT_EQ(e.Message(), "no message within 0.15 s");
  }
  // The pipe still works after a time-out.
  client->Write(Sequence(32));
  EXPECT_EQ(pipe_.server->ReadFrameAsync(5s, {}), Sequence(32));
}

TEST_P(GamePipeTest, ClosedClientReadsAsNoneAndRefusesWrites) {
  auto client = Connect();
  client->Close();
  // A closed client reads as no message rather than as an error.
  EXPECT_EQ(pipe_.server->ReadFrameAsync(5s, {}), std::nullopt);
  EXPECT_THROW(pipe_.server->WriteFrameAsync(Sequence(32), {}), Exception);
}

TEST_P(GamePipeTest, CancelPassesThroughAsCancellation) {
  CancelSource stop;
  std::jthread canceller([&] {
    std::this_thread::sleep_for(50ms);
    stop.Cancel();
  });
  EXPECT_THROW(pipe_.server->WaitForConnectionAsync(stop.Token()), OperationCancelled);
  canceller.join();

  auto client = Connect();
  CancelSource read_stop;
  std::jthread read_canceller([&] {
    std::this_thread::sleep_for(50ms);
    read_stop.Cancel();
  });
  EXPECT_THROW(pipe_.server->ReadFrameAsync(30s, read_stop.Token()), OperationCancelled);
}

TEST_P(GamePipeTest, DisposeWithoutClientIsQuietAndFinal) {
  pipe_.server->Dispose();
  // The second Dispose returns without effect, and any read afterwards throws.
  pipe_.server->Dispose();
  EXPECT_THROW(pipe_.server->ReadFrameAsync(1s, {}), Exception);
}

INSTANTIATE_TEST_SUITE_P(Pipes, GamePipeTest, ::testing::Values("system", "memory"),
                         [](const auto& info) { return std::string(info.param); });

TEST_P(GamePipeTest, ANegativeLimitTimesOutAtOnce) {
  auto client = Connect();
  client->Write(Sequence(8));
  // On the POSIX pipe a negative limit is refused before the deadline is computed, so
  // milliseconds::min() never reaches Clock::now() + within; the queued 8 bytes stay for the next
  // read.
  for (const auto within : {-1ms, std::chrono::milliseconds::min()}) {
    EXPECT_THROW(pipe_.server->ReadFrameAsync(within, {}), TimeoutException) << within.count();
  }
  EXPECT_EQ(pipe_.server->ReadFrameAsync(5s, {}), Sequence(8));
}

TEST(GamePipeTimeoutTest, NamesTheLimitInSeconds) {
  EXPECT_EQ(ReadTimeoutText(10s), "no message within 10 s");
  EXPECT_EQ(ReadTimeoutText(2500ms), "no message within 2.5 s");
}

TEST(SystemGamePipeTest, SecondServerOfTheSameNameIsRefused) {
  const std::string name = UniquePipeName();
  auto first = CreateGamePipe(name);
  try {
    CreateGamePipe(name);
    ADD_FAILURE() << "a second pipe of the same name was created";
  } catch (const Exception& e) {
    // On POSIX the bind failure names the socket path, which ends in the pipe name.
    EXPECT_NE(e.Message().find(name), std::string::npos) << e.Message();
  }
  first->Dispose();
  // Dispose closes the listener and removes its socket file, which frees the name for a new pipe.
  EXPECT_NO_THROW(CreateGamePipe(name));
}

TEST(SystemGamePipeTest, ASecondClientCannotConnect) {
  auto pipe = MakeSystemPipe(UniquePipeName());
  auto client = pipe.connect();
  pipe.server->WaitForConnectionAsync({});
  // On POSIX, accepting the first client closed the listener and removed its socket, so a second
  // connect has nothing to reach.
  EXPECT_THROW(pipe.connect(), Exception);
}

}  // namespace
}  // namespace kova::game::testing
