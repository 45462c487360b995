// One running game as the launcher sees it: the guard's handshake over the game pipe, the
// account hand-over, heartbeats, Option.ini checks, kills and the end record. It runs on its own
// on a pool thread from Start until the game has ended and everything it held is closed.
//
//   auto session = std::make_shared<GameSession>(std::move(parts), pool, timers);
//   session->Start();
//   if (session->Handshake().Wait(token)) ...          // playing
//   GameEnd end = session->Ended().Wait(token).Get();
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "base/cancel.h"
#include "base/launcher_log.h"
#include "base/signal.h"
#include "base/thread_pool.h"
#include "base/timer_service.h"
#include "game/client_watch.h"
#include "game/game_pipe.h"
#include "game/game_process.h"
#include "game/game_starter.h"
#include "game/held_files.h"
#include "wire/frame.h"
#include "gate/session_seams.h"

namespace kova::game {

// Every time limit of a session; the defaults are the product's.
struct GameSessionTimes {
  Duration connect_within = std::chrono::seconds(60);
  Duration hello_within = std::chrono::seconds(10);
  Duration held_within = std::chrono::seconds(30);
  Duration login_ack_within = std::chrono::seconds(15);
  Duration outcome_early_poll = std::chrono::seconds(1);
  Duration outcome_early_phase = std::chrono::seconds(10);
  Duration outcome_late_poll = std::chrono::seconds(3);
  Duration outcome_default_span = std::chrono::seconds(65);
  Duration outcome_life_margin = std::chrono::seconds(5);
  Duration beat_stop_wait = std::chrono::seconds(5);
  Duration kill_wait = std::chrono::seconds(10);
};

// What a session is built from; it owns all of it from then on.
struct GameSessionParts {
  std::unique_ptr<IGamePipe> pipe;
  std::shared_ptr<IGameProcess> process;
  std::unique_ptr<ILockSet> locks;
  LaunchNonce nonce{};
  std::uint32_t launcher_process_id = 0;
  std::unique_ptr<gate::IAutoLogin> auto_login;       // none: the player logs in by hand
  std::unique_ptr<ClientWatch> watch;                 // none: no folder and Option.ini checks
  std::uint32_t world_server_id = 0;                  // 0: no world chosen
  std::shared_ptr<gate::IHeartbeatSource> heartbeat;  // none: no beats
  std::optional<std::string> account;                 // the saved account's login name
};

// "60 s", "0.25 s": seconds with up to three decimals.
std::string SecondsText(Duration duration);

class GameSession final : public IRunningGame, public std::enable_shared_from_this<GameSession> {
 public:
  // The pool runs the session, the login watch and the heartbeat source; it and the log must
  // outlive the session's run, and the login watch, which a question to the gate keeps until
  // the answer comes or the session is disposed.
  GameSession(GameSessionParts parts, LauncherLog& log, ThreadPool& pool, TimerService& timers,
              GameSessionTimes times = {});
  ~GameSession() override;
  GameSession(const GameSession&) = delete;
  GameSession& operator=(const GameSession&) = delete;

  // Starts the run on the pool; InvalidOperationException "the session already runs" the
  // second time.
  void Start();

  std::uint32_t ProcessId() const override { return process_id_; }
  const Signal<RunEnd>& Ended() const override;
  const Signal<bool>& Handshake() const override { return handshake_; }
  const Signal<texts::Sentence>& Notice() const override { return notice_; }
  const Signal<bool>& Kill() override;
  void CheckOptionQuietly() override;
  void CloseAll() override;
  void Dispose() override;

 private:
  struct Received {
    std::optional<Frame> frame;
    std::string text;  // empty when a frame came
  };

  GameEnd Run();
  std::string Handshake(const CancelToken& token);
  std::string AfterHeld(const Frame& held);
  Received Read(FrameType expected, Duration within);
  // Writes `frame` unless the session closes, the game exits or a kill is requested first; the
  // problem text, empty when it was written.
  std::string Write(const Frame& frame);
  // Writes `bytes` as the frame `name` until `race` ends (a deadline of `within`, or the game's
  // exit or a kill that it is linked to).
  std::string Send(const std::string& name, std::span<const std::uint8_t> bytes,
                   const CancelSource& race, Duration within = Duration::zero());
  void SendWorld();
  void AutoLogin();
  void WatchLogin(gate::LoginHandover& handover);
  void RequestKill(GameKillReason reason, const std::string& text,
                   std::optional<gate::TicketRefusal> refusal,
                   std::optional<gate::LoginOutcome> outcome);
  std::shared_ptr<gate::HeartbeatChannel> StartHeartbeat(bool handshake_succeeded);
  void Watch(gate::HeartbeatChannel* channel);
  bool WriteBeat(const std::vector<std::uint8_t>& bytes, const CancelToken& token);
  void StopHeartbeat();
  GameEndKind KillPath();
  bool CheckOption();
  void StartWatching();
  GameEnd Ending(std::uint32_t exit_code, GameEndKind kind, const std::string& text);
  void ClosePipe();
  bool PipeIsClosed();
  void WaitExitOrKill();
  std::uint32_t AwaitExit();
  // A token cancelled by the session, the game's exit or a kill request.
  std::unique_ptr<CancelSource> Race();
  void Finish(std::optional<GameEnd> end, std::exception_ptr failure);

  std::unique_ptr<IGamePipe> pipe_;
  std::shared_ptr<IGameProcess> process_;
  std::unique_ptr<ILockSet> locks_;
  const LaunchNonce nonce_;
  const std::uint32_t launcher_process_id_;
  LauncherLog& log_;
  std::unique_ptr<gate::IAutoLogin> auto_login_;
  std::unique_ptr<ClientWatch> watch_;
  const std::uint32_t world_server_id_;
  std::shared_ptr<gate::IHeartbeatSource> heartbeat_;
  const std::optional<std::string> account_;
  ThreadPool& pool_;
  TimerService& timers_;
  const GameSessionTimes times_;
  const std::uint32_t process_id_;
  const std::shared_ptr<const Signal<ProcessExit>> exited_;

  std::uint32_t guard_protocol_ = 0;
  std::atomic<bool> welcomed_ = false;
  bool released_own_locks_ = false;
  std::string problem_;  // the handshake's problem text so far (run thread only)

  std::mutex mu_;  // the session lock
  bool pipe_closed_ = false;
  bool closed_ = false;
  GameKillReason kill_reason_ = GameKillReason::None;
  std::optional<gate::TicketRefusal> kill_refusal_;
  std::optional<gate::LoginOutcome> kill_outcome_;
  std::unique_ptr<FolderWatch> folder_watch_;

  std::atomic<bool> started_ = false;
  CancelSource session_;  // cancelled by Dispose
  CancelSource exit_;     // cancelled once the game has exited
  CancelSource kill_;     // cancelled by the first kill request
  Signal<bool> kill_requested_;
  Signal<bool> kill_done_;
  Signal<bool> handshake_;
  Signal<texts::Sentence> notice_;
  Signal<RunEnd> ended_;
  Signal<bool> exit_watch_done_;

  std::mutex option_mu_;  // one Option.ini check at a time

  std::unique_ptr<CancelSource> beat_cancel_;
  std::shared_ptr<Signal<bool>> beat_done_;
};

}  // namespace kova::game
