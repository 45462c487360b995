// Test-only: a game session over the stand-in game, started for real, with the parts a test
// wants to replace.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "base/thread_pool.h"
#include "base/timer_service.h"
#include "game/game_pipe.h"
#include "game/game_process.h"
#include "game/game_session.h"
#include "game/held_files.h"
#include "gate/auto_login.h"
#include "gate/password_protector.h"
#include "testkit/game/held_files_test_support.h"
#include "wire/launch_token.h"
#include "wire/wire_layout.h"
#include "testkit/game/fake_game_client.h"
#include "testkit/game/guard_client.h"
#include "testkit/game/log_capture.h"

namespace kova::game::testing {

inline LaunchNonce RandomNonce() {
  std::random_device random;
  LaunchNonce nonce{};
  for (auto& byte : nonce) byte = static_cast<std::uint8_t>(random());
  return nonce;
}

// Opens every sealed password as the same plain one.
class PlainProtector final : public gate::IPasswordProtector {
 public:
  std::vector<std::uint8_t> Protect(std::span<const std::uint8_t> plain) override {
    return {plain.begin(), plain.end()};
  }
  SecretBytes Unprotect(std::span<const std::uint8_t>) override {
    return SecretBytes::FromString("pw");
  }
};

class SessionRig {
 public:
  testkit::FakeGameClient client;
  testkit::LogCapture log;
  GameSessionTimes times;
  GameSessionParts parts;
  std::shared_ptr<IGameProcess> process;  // the session's, kept to look at its exit
  int held = 0;                           // the files the launcher held at the start

  // The session's timers read `clock` (a ManualClock moves the session's time limits only when
  // the test advances it).
  explicit SessionRig(Clock& clock = RealClock::Instance()) : timers(clock) {
    // Test limits that a loaded machine never reaches by accident.
    times.connect_within = std::chrono::seconds(60);
    times.kill_wait = std::chrono::seconds(60);
  }

  // Makes the pipe, holds the client's files and starts the stand-in game.
  void Launch(std::uint32_t world_server_id = 0) {
    parts.nonce = RandomNonce();
    parts.launcher_process_id = GuardProcessId();
    parts.world_server_id = world_server_id;
    parts.pipe = CreateGamePipe(LaunchToken::PipeName(parts.nonce, WireLayout::Current()));
    auto held_locks = std::make_unique<ReadShareLocks>();
    this->held = held_locks->Hold(client.Folder());
    parts.locks = std::move(held_locks);
    StartResult started = InvokerGameStart::Start(
        {Utf8Of(client.Program()),
         LaunchToken::Argument(parts.nonce, parts.launcher_process_id, WireLayout::Current()),
         Utf8Of(client.Folder() / "system")});
    ASSERT_TRUE(started.process) << started.message;
    parts.process = started.process;
    process = started.process;
  }

  // The saved account "acct", logged in with a ticket from `tickets`.
  void AutoLoginWith(std::shared_ptr<gate::ITicketSource> tickets) {
    parts.auto_login = std::make_unique<gate::AccountAutoLogin>(
        "acct", std::vector<std::uint8_t>{1}, std::make_shared<PlainProtector>(),
        std::move(tickets), log.Log());
  }

  std::shared_ptr<GameSession> Start() {
    session = std::make_shared<GameSession>(std::move(parts), log.Log(), pool, timers, times);
    session->Start();
    return session;
  }

  // The end record, once everything is closed.
  GameEnd End() { return session->Ended().Wait(CancelToken::None()).Get(); }

  // The lines of one log category.
  std::vector<std::string> Lines(std::string_view category) const { return log.Texts(category); }

  // The timers outlive the pool, whose threads may still wait on them when a test fails.
  TimerService timers;
  ThreadPool pool{8};
  std::shared_ptr<GameSession> session;
};

}  // namespace kova::game::testing
