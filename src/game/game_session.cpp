/*
 * Runs one launched game from handshake to exit on a thread pool. Start posts an exit watch, which
 * turns the process's Exited signal into the exit_ cancellation, and posts the run, whose result
 * Finish publishes through Ended. The run does the pipe handshake (connect, HELLO, WELCOME, HELD,
 * RELEASED) and checks the held file count and the client folder, then sends WORLD and the
 * auto-login frame, relays heartbeat BEATs, and waits for the exit or a kill. Waits race session_,
 * exit_ and kill_, and RequestKill keeps the first kill reason under mu_. CloseAll, guarded by
 * closed_, releases the locks, pipe, process and helpers at most once.
 */
#include "game/game_session.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "base/errors.h"
#include "base/sleep.h"
#include "wire/pipe_protocol.h"
#include "wire/wire_layout.h"

namespace kova::game {
namespace {

using gate::GameEnd;
using gate::LoginOutcome;

// ASCII-only uppercasing for pipe messages; e.g. a name "hello" becomes "HELLO".
std::string UpperName(FrameType type) {
  std::string name = NameOf(type);
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

std::string Describe(const std::exception& e) { return DescribeException(e); }

// Log words for each login outcome; Unknown breaks out to the shared "unknown", so any value the
// switch does not list reads the same.
std::string_view WireName(LoginOutcome outcome) {
  switch (outcome) {
    case LoginOutcome::In:
      return "in";
    case LoginOutcome::Password:
      return "password";
    case LoginOutcome::AccountBanned:
      return "account-banned";
    case LoginOutcome::InUse:
      return "in-use";
    case LoginOutcome::CheckinRefused:
      return "checkin-refused";
    case LoginOutcome::DeviceBanned:
      return "device-banned";
    case LoginOutcome::TooManyDevices:
      return "too-many-devices";
    case LoginOutcome::TooManyAccounts:
      return "too-many-accounts";
    case LoginOutcome::Invalid:
      return "invalid";
    case LoginOutcome::Unused:
      return "unused";
    case LoginOutcome::Pending:
      return "pending";
    case LoginOutcome::Unknown:
      break;
  }
  return "unknown";
}

// The log category for a kill; None and KillSwitch give an empty text, and RequestKill never logs
// a KillSwitch kill.
std::string_view KillCategory(GameKillReason reason) {
  switch (reason) {
    case GameKillReason::Tamper:
    case GameKillReason::OptionIni:
      return "game tamper";
    case GameKillReason::GateRefused:
      return "gate refused";
    case GameKillReason::LoginRefused:
      return "login refused";
    case GameKillReason::None:
    case GameKillReason::KillSwitch:
      break;
  }
  return "";
}

// Clamps a negative duration to 0 ms before it reaches the pipe read.
std::chrono::milliseconds Millis(Duration duration) {
  return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(duration),
                  std::chrono::milliseconds(0));
}

}  // namespace

// Whole seconds, then the millisecond remainder without trailing zeros: 1500 ms gives "1.5 s",
// 2000 ms gives "2 s", -250 ms gives "-0.25 s", -1500 ms gives "-1.5 s".
std::string SecondsText(Duration duration) {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  std::string text = std::to_string(millis / 1000);
  long long rest = std::llabs(millis % 1000);
  if (rest != 0) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%03lld", rest);
    std::string fraction = digits;
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    // Division truncates toward zero, so between -1 s and 0 the whole part is "0" and the minus
    // sign has to be added by hand.
    if (millis < 0 && millis > -1000) text = "-" + text;
    text += "." + fraction;
  }
  return text + " s";
}

// The process id and the Exited signal are taken up front, so both stay available after CloseAll
// has disposed the process.
GameSession::GameSession(GameSessionParts parts, LauncherLog& log, ThreadPool& pool,
                         TimerService& timers, GameSessionTimes times)
    : pipe_(std::move(parts.pipe)),
      process_(std::move(parts.process)),
      locks_(std::move(parts.locks)),
      nonce_(parts.nonce),
      launcher_process_id_(parts.launcher_process_id),
      log_(log),
      auto_login_(std::move(parts.auto_login)),
      watch_(std::move(parts.watch)),
      world_server_id_(parts.world_server_id),
      heartbeat_(std::move(parts.heartbeat)),
      account_(std::move(parts.account)),
      pool_(pool),
      timers_(timers),
      times_(times),
      process_id_(process_->ProcessId()),
      exited_(process_->Exited()) {}

GameSession::~GameSession() {
  // A session that was never started still owns its parts.
  CloseAll();
}

void GameSession::Start() {
  // The exchange makes a second Start throw, even from another thread, before any work is posted.
  if (started_.exchange(true)) throw InvalidOperationException("the session already runs");
  auto self = shared_from_this();
  // The exit watch turns the game's exit into a cancellation that every wait of the run sees.
  pool_.Post([self] {
    try {
      // This wait also ends when session_ is cancelled; exit_ then stays uncancelled, and the run
      // sees only the session cancellation.
      self->exited_->Wait(self->session_.Token());
      self->exit_.Cancel();
    } catch (const OperationCancelled&) {
    }
    // Finish waits on this flag, so the watch task has ended before ended_ is set.
    self->exit_watch_done_.Set(true);
  });
  // Both the run's result and its exception go to Finish, so the run task always ends by setting
  // Ended.
  pool_.Post([self] {
    std::optional<GameEnd> end;
    std::exception_ptr failure;
    try {
      end = self->Run();
    } catch (...) {
      failure = std::current_exception();
    }
    self->Finish(std::move(end), failure);
  });
}

const Signal<RunEnd>& GameSession::Ended() const {
  if (!started_) throw InvalidOperationException("the session was not started");
  return ended_;
}

// Each call builds a fresh source joined to the session, the game's exit and a kill, with the
// timers so the caller can add a deadline; callers keep it for one wait only.
std::unique_ptr<CancelSource> GameSession::Race() {
  return std::make_unique<CancelSource>(
      timers_, std::vector<CancelToken>{session_.Token(), exit_.Token(), kill_.Token()});
}

GameEnd GameSession::Run() {
  const CancelToken token = session_.Token();
  try {
    try {
      // Handshake returns a problem text instead of throwing; cancellation passes through, and any
      // other exception becomes a problem text.
      problem_ = Handshake(token);
    } catch (const OperationCancelled&) {
      throw;
    } catch (const std::exception& e) {
      problem_ = "the handshake failed: " + Describe(e);
    }
    // A launcher close during the handshake leaves through the outer catch, as LauncherClosed.
    token.ThrowIfCancelled();
    const bool killed = kill_requested_.IsSet();
    if (!problem_.empty()) {
      log_.Write("game handshake failed", problem_);
      // A failed handshake closes the pipe, so later sends see PipeIsClosed and the kill path goes
      // straight to terminate.
      ClosePipe();
    } else if (!killed) {
      log_.Write("stage", "handshake done");
      log_.Write("game handshake",
                 "the game (pid " + std::to_string(process_id_) + ") holds its locks; " +
                     (released_own_locks_ ? "the launcher released its own"
                                          : "the launcher keeps its own until the game exits"));
    }
    const bool succeeded = problem_.empty() && !killed;
    // handshake_ reports whether the game was accepted; a kill requested during the handshake
    // counts as a failure.
    handshake_.Set(succeeded);
    if (succeeded) {
      try {
        SendWorld();
        AutoLogin();
      } catch (const OperationCancelled&) {
        throw;
      } catch (const std::exception& e) {
        log_.Write("auto-login", "failed: " + Describe(e));
      }
    }
    token.ThrowIfCancelled();
    // Without a successful handshake, or with a kill pending, no heartbeat starts, and Watch then
    // only waits for the exit or a kill.
    const std::shared_ptr<gate::HeartbeatChannel> channel = StartHeartbeat(succeeded);
    Watch(channel.get());
    GameEndKind kind = GameEndKind::Natural;
    // The kill path runs only while the game is alive; a game that exited first ends as Natural,
    // and the log line still names the kill reason.
    if (!exited_->IsSet() && kill_requested_.IsSet()) {
      kind = KillPath();
      kill_done_.Set(true);
    }
    // Waits for the real exit even after a kill, so the logged code is the one the game ended
    // with.
    const std::uint32_t code = AwaitExit();
    std::string line = "exit code " + std::to_string(code) + ", " + std::string(NameOf(kind));
    {
      std::lock_guard lock(mu_);
      if (kill_reason_ != GameKillReason::None) line += ", " + std::string(NameOf(kill_reason_));
    }
    if (!problem_.empty()) line += ", " + problem_;
    log_.Write("game ended", line);
    return Ending(code, kind, problem_);
  } catch (const OperationCancelled&) {
    // Only the launcher's own close becomes an end; any other cancellation reaches Finish as a
    // failure.
    if (!session_.IsCancelled()) throw;
    log_.Write("game left running", "the launcher closed; the game (pid " +
                                        std::to_string(process_id_) + ") keeps running");
    // Exit code 0 here only fills the field: the game is still running and has no code.
    return Ending(0, GameEndKind::LauncherClosed, problem_);
  }
}

void GameSession::Finish(std::optional<GameEnd> end, std::exception_ptr failure) {
  // Settles both signals in case the run stopped before setting them, so their waiters are
  // released even after an early failure.
  handshake_.Set(false);
  kill_done_.Set(true);
  StopHeartbeat();
  // CloseAll disposes the process, which cancels Exited for a running game and so ends the exit
  // watch's wait.
  CloseAll();
  // Disposing the process wakes the exit watch when the game still runs.
  exit_watch_done_.Wait(CancelToken::None());
  if (end) {
    ended_.Set(RunEnd(std::move(*end)));
  } else {
    ended_.Set(RunEnd(failure));
  }
}

// Steps, in order: the game connects, the pipe client's pid must be the game's, HELLO must carry
// that pid, WELCOME goes out with the nonce, and HELD leads to AfterHeld; each failed step returns
// its own text.
std::string GameSession::Handshake(const CancelToken& token) {
  {
    auto race = Race();
    // The connect deadline is the only way this race can end on its own; exit and kill are checked
    // first, so the message names them instead.
    race->CancelAfter(times_.connect_within);
    try {
      pipe_->WaitForConnectionAsync(race->Token());
    } catch (const OperationCancelled&) {
      token.ThrowIfCancelled();
      if (exit_.IsCancelled()) return "the game exited before it connected to the pipe";
      if (kill_.IsCancelled()) return "the game was to be stopped before it connected to the pipe";
      if (race->Reason() == CancelReason::kDeadline) {
        return "the game did not connect to the pipe within " + SecondsText(times_.connect_within);
      }
      throw;
    } catch (const std::exception& e) {
      return "the pipe failed while waiting for the game: " + Describe(e);
    }
  }
  std::uint32_t client = 0;
  try {
    client = pipe_->ClientProcessId();
  } catch (const std::exception& e) {
    return "the pipe client's process id could not be read: " + Describe(e);
  }
  // Another process on the pipe fails the handshake; e.g. client 4000 while the game is 4100.
  if (client != process_id_) {
    return "the pipe client is process " + std::to_string(client) + ", not the game (" +
           std::to_string(process_id_) + ")";
  }
  Received hello = Read(FrameType::Hello, times_.hello_within);
  if (!hello.frame) return hello.text;
  // HELLO's A field must be the game's pid; the second comparison checks it against the pipe
  // client, which equals the game's pid at this point.
  if (hello.frame->A() != process_id_ || hello.frame->A() != client) {
    return "HELLO says pid " + std::to_string(hello.frame->A()) + ", the game is " +
           std::to_string(process_id_);
  }
  // HELLO's B field is the guard's protocol level; WORLD needs 3 and heartbeats need 4.
  guard_protocol_ = hello.frame->B();
  if (std::string problem =
          Write(Frame(FrameType::Welcome, launcher_process_id_, process_id_, nonce_));
      !problem.empty()) {
    return problem;
  }
  // welcomed_ lets the kill path send KILL only to a game that received WELCOME.
  welcomed_ = true;
  Received held = Read(FrameType::Held, times_.held_within);
  if (!held.frame) return held.text + "; the launcher keeps its locks until the game exits";
  return AfterHeld(*held.frame);
}

std::string GameSession::AfterHeld(const Frame& held_frame) {
  // held is the launcher's own lock count; extra counts the DLL locks the game may take on top of
  // it, when a client watch exists.
  const int held = static_cast<int>(locks_->Held().size());
  int extra = 0;
  // An inspection failure counts as tampering: a kill is requested and the handshake returns no
  // problem, so the kill path ends the game.
  const auto inspect_failed = [&](const std::exception& e) {
    RequestKill(GameKillReason::Tamper, "the client could not be inspected: " + Describe(e),
                std::nullopt, std::nullopt);
  };
  if (watch_) {
    try {
      extra = LockCheck::DllOnly(watch_->ClientFolder());
    } catch (const OperationCancelled&) {
      throw;
    } catch (const std::exception& e) {
      inspect_failed(e);
      return "";
    }
  }
  std::string summary = "the game holds " + std::to_string(held_frame.A()) + " files (" +
                        std::to_string(held_frame.B()) + " failed), the launcher " +
                        std::to_string(held);
  if (extra > 0) {
    summary += " (and " + std::to_string(extra) + " the DLL locks beyond the launcher's rule)";
  }
  // The game may hold at most the launcher's count plus extra; e.g. 40 + 3 = 43, so HELD with A =
  // 44 means a file appeared and the game is killed.
  const std::uint64_t expected = static_cast<std::uint64_t>(held) + extra;
  if (expected < held_frame.A()) {
    RequestKill(GameKillReason::Tamper, "a file appeared while the game started: " + summary,
                std::nullopt, std::nullopt);
    return "";
  }
  if (watch_) {
    try {
      if (std::string unknown = watch_->Unknown(); !unknown.empty()) {
        RequestKill(GameKillReason::Tamper, "the client changed while the game started: " + unknown,
                    std::nullopt, std::nullopt);
        return "";
      }
      // CheckOption returns true once a kill was requested, and that is handled like the other
      // tamper cases.
      if (CheckOption()) return "";
    } catch (const OperationCancelled&) {
      throw;
    } catch (const std::exception& e) {
      inspect_failed(e);
      return "";
    }
    // The folder watch starts only after the client has passed every check.
    StartWatching();
  }
  // A failed lock in the game, or a count below the expected one, keeps the launcher's locks;
  // RELEASED still goes out, with 0 closed, so the game can go on.
  if (held_frame.B() != 0 || held_frame.A() != expected) {
    log_.Write("game locks", summary + "; the launcher keeps its locks until the game exits");
    return Write(Frame(FrameType::Released, 0, 0, nonce_));
  }
  // Only an exact match with no failures lets the launcher close its own locks, and RELEASED
  // carries how many it closed.
  const int closed = locks_->Release();
  released_own_locks_ = true;
  log_.Write("game locks", summary + "; the launcher closed " + std::to_string(closed));
  return Write(Frame(FrameType::Released, static_cast<std::uint32_t>(closed), 0, nonce_));
}

// Reads one frame and checks its decoding, its type and its nonce, in that order; each failure
// returns a text with no frame, while a cancellation that neither exit nor kill explains is
// thrown.
GameSession::Received GameSession::Read(FrameType expected, Duration within) {
  const std::string name = UpperName(expected);
  std::optional<std::vector<std::uint8_t>> bytes;
  {
    auto race = Race();
    try {
      bytes = pipe_->ReadFrameAsync(Millis(within), race->Token());
    } catch (const OperationCancelled&) {
      session_.Token().ThrowIfCancelled();
      // Exit is checked before kill, so a game that exited after a kill request is reported as
      // exited.
      if (exit_.IsCancelled())
        return {std::nullopt, "the game exited while the launcher waited for " + name};
      if (kill_.IsCancelled()) {
        return {std::nullopt, "the game was to be stopped while the launcher waited for " + name};
      }
      throw;
    } catch (const TimeoutException&) {
      // A slow read is ended by the pipe's own timeout, since this race has no deadline.
      return {std::nullopt, "no " + name + " within " + SecondsText(within)};
    } catch (const std::exception& e) {
      return {std::nullopt, "the pipe failed while waiting for " + name + ": " + Describe(e)};
    }
  }
  // An empty result means the game closed the pipe.
  if (!bytes)
    return {std::nullopt, "the game closed the pipe while the launcher waited for " + name};
  std::optional<Frame> frame;
  std::string problem;
  if (!PipeProtocol::TryDecode(*bytes, static_cast<std::int64_t>(bytes->size()),
                               WireLayout::Current(), frame, problem)) {
    return {std::nullopt, "a protocol error waiting for " + name + ": " + problem};
  }
  if (frame->Type() != expected) {
    return {std::nullopt,
            "a protocol error: " + UpperName(frame->Type()) + " where " + name + " belongs"};
  }
  if (!frame->HasNonce(nonce_)) {
    return {std::nullopt, "a protocol error: " + name + " carries another launch's nonce"};
  }
  return {frame, ""};
}

// The race has no deadline, so Send's deadline text cannot come up here; Send's default for within
// is used.
std::string GameSession::Write(const Frame& frame) {
  auto race = Race();
  return Send(UpperName(frame.Type()), PipeProtocol::Encode(frame, WireLayout::Current()), *race);
}

std::string GameSession::Send(const std::string& name, std::span<const std::uint8_t> bytes,
                              const CancelSource& race, Duration within) {
  try {
    pipe_->WriteFrameAsync(bytes, race.Token());
    return "";
  } catch (const OperationCancelled&) {
    session_.Token().ThrowIfCancelled();
    if (exit_.IsCancelled()) return "the game exited while the launcher sent " + name;
    // The deadline is checked before kill, so KillPath's timed KILL send reports its time limit.
    if (race.Reason() == CancelReason::kDeadline) {
      return name + " could not be sent: the game took nothing from its pipe within " +
             SecondsText(within);
    }
    if (kill_.IsCancelled()) return "the game was to be stopped while the launcher sent " + name;
    throw;
  } catch (const std::exception& e) {
    return name + " could not be sent: " + Describe(e);
  }
}

void GameSession::SendWorld() {
  // A world id of 0 means none was chosen, and nothing is sent.
  if (world_server_id_ == 0) {
    log_.Write("world", "none chosen (the release lists no worlds); no WORLD sent");
    return;
  }
  // Guards below protocol 3 get no WORLD; a failed send is only logged, and the run goes on.
  if (guard_protocol_ < 3) {
    log_.Write("world", "the game's guard speaks protocol " + std::to_string(guard_protocol_) +
                            "; world selection needs 3, so server id " +
                            std::to_string(world_server_id_) + " was not sent");
    return;
  }
  const std::string problem = Write(Frame(FrameType::World, world_server_id_, 0, nonce_));
  log_.Write("world", problem.empty() ? "WORLD sent: server id " + std::to_string(world_server_id_)
                                      : problem + "; the game goes on without it");
}

// Builds the login frame while racing exit and kill, sends it, then reads LOGIN_ACK; a gate
// refusal requests a kill, and other failures are only logged. Once the game accepts, the handover
// moves to a pool task that asks for the login outcome.
void GameSession::AutoLogin() {
  if (!auto_login_) return;
  std::optional<SecretBytes> login;
  try {
    // The ticket request races the game's exit and a kill like every other wait.
    auto race = Race();
    login = auto_login_->BuildLoginFrameAsync(nonce_, guard_protocol_, race->Token());
  } catch (const OperationCancelled&) {
    session_.Token().ThrowIfCancelled();
    // The game exited or is to be stopped: the kill path or the end follows.
    return;
  } catch (const gate::GateRefusedException& e) {
    RequestKill(
        GameKillReason::GateRefused,
        "the gate gave the login no ticket (" + std::string(gate::NameOf(e.Refusal())) + ")",
        e.Refusal(), std::nullopt);
    return;
  } catch (const std::exception& e) {
    log_.Write("auto-login", "the login frame could not be built: " + Describe(e));
    return;
  }
  // With no frame there is nothing to send, and the handover is not taken.
  if (!login) return;
  // The handover's ticket wipes itself whenever it is let go without reaching the watch.
  std::unique_ptr<gate::LoginHandover> handover = auto_login_->TakeHandover();
  try {
    auto race = Race();
    pipe_->WriteFrameAsync(login->span(), race->Token());
  } catch (const OperationCancelled&) {
    // The frame holds secret bytes, so it is released on every path as soon as the write is over.
    login.reset();
    session_.Token().ThrowIfCancelled();
    // The game exited or is to be stopped: the kill path or the end follows.
    return;
  } catch (const std::exception& e) {
    login.reset();
    log_.Write("auto-login", "the login frame could not be sent: " + Describe(e));
    return;
  }
  login.reset();
  Received ack = Read(FrameType::LoginAck, times_.login_ack_within);
  if (!ack.frame) {
    log_.Write("auto-login",
               "the account was handed over, but no acknowledgement came: " + ack.text);
    return;
  }
  // A non-zero A in LOGIN_ACK means the game took the account but could not resolve its login
  // function.
  if (ack.frame->A() != 0) {
    log_.Write("auto-login",
               "the game accepted the account but could not resolve its login function "
               "(engine.dll)");
    return;
  }
  log_.Write("auto-login", "the game accepted the account and resolved its login function");
  if (!handover) return;
  auto self = shared_from_this();
  // The shared pointer keeps the handover alive for the posted watch, which wipes the ticket when
  // it returns.
  std::shared_ptr<gate::LoginHandover> owned = std::move(handover);
  pool_.Post([self, owned] {
    self->WatchLogin(*owned);
    owned->Ticket().Wipe();
  });
}

// Polls the gate for the login outcome, pausing outcome_early_poll until outcome_early_phase has
// passed and outcome_late_poll after that; it stops at a final answer, or once Pending has lasted
// past the span.
void GameSession::WatchLogin(gate::LoginHandover& handover) {
  const SteadyTime begun = timers_.GetClock().SteadyNow();
  // The span is the ticket's life plus outcome_life_margin, or outcome_default_span when the life
  // is zero or less; e.g. a 60 s life with a 10 s margin gives 70 s.
  const Duration span = handover.TicketLife() <= std::chrono::milliseconds(0)
                            ? times_.outcome_default_span
                            : Duration(handover.TicketLife()) + times_.outcome_life_margin;
  try {
    for (;;) {
      const Duration passed = timers_.GetClock().SteadyNow() - begun;
      const Duration pause = passed < times_.outcome_early_phase ? times_.outcome_early_poll
                                                                 : times_.outcome_late_poll;
      {
        auto race = Race();
        try {
          // The pauses race exit and kill, so a game that ends stops the polling between
          // questions.
          Sleep(pause, race->Token(), timers_);
        } catch (const OperationCancelled&) {
          return;
        }
      }
      // A question already asked is answered even when the game exits or is to be stopped
      // meanwhile: its answer is still logged, and acted on while the game runs. The run does
      // not wait for it; the session's end (disposal) ends it.
      const std::optional<LoginOutcome> outcome = handover.Source().AskOutcomeAsync(
          handover.Account(), handover.Ticket().span(), session_.Token());
      // No outcome ends the watch without logging.
      if (!outcome) return;
      if (*outcome == LoginOutcome::Pending) {
        if (timers_.GetClock().SteadyNow() - begun < span) continue;
        log_.Write("login result",
                   "pending after " + SecondsText(span) + "; nothing more is asked");
        return;
      }
      const std::string wire(WireName(*outcome));
      log_.Write("login result", wire);
      // Once the game has exited, the outcome is logged but not acted on.
      if (exited_->IsSet()) return;
      switch (*outcome) {
        // Unused only sets a notice; every outcome the switch does not list, such as Password or
        // AccountBanned, requests a kill.
        case LoginOutcome::Unused:
          if (const texts::Sentence* sentence = gate::RefusalSentences::For(*outcome)) {
            notice_.Set(*sentence);
          }
          break;
        case LoginOutcome::In:
        case LoginOutcome::Unknown:
        case LoginOutcome::Pending:
          break;
        default:
          RequestKill(GameKillReason::LoginRefused, "the login was refused (" + wire + ")",
                      std::nullopt, *outcome);
          break;
      }
      return;
    }
  } catch (const OperationCancelled&) {
  } catch (const std::exception& e) {
    log_.Write("login result", "the question failed: " + Describe(e));
  }
}

// The first caller's reason, refusal and outcome win under mu_; later calls only set
// kill_requested_ and cancel kill_ again.
void GameSession::RequestKill(GameKillReason reason, const std::string& text,
                              std::optional<gate::TicketRefusal> refusal,
                              std::optional<gate::LoginOutcome> outcome) {
  bool won = false;
  {
    std::lock_guard lock(mu_);
    if (kill_reason_ == GameKillReason::None) {
      kill_reason_ = reason;
      kill_refusal_ = refusal;
      kill_outcome_ = outcome;
      won = true;
    }
  }
  if (won && reason != GameKillReason::KillSwitch) {
    log_.Write(KillCategory(reason), text + "; ending the game");
  }
  kill_requested_.Set(true);
  kill_.Cancel();
}

// Returns kill_done_, which is set after KillPath or by Finish, so the caller can wait for the
// kill to be carried out.
const Signal<bool>& GameSession::Kill() {
  RequestKill(GameKillReason::KillSwitch, "the kill switch", std::nullopt, std::nullopt);
  return kill_done_;
}

std::shared_ptr<gate::HeartbeatChannel> GameSession::StartHeartbeat(bool handshake_succeeded) {
  // Beats need a source, a successful handshake, no pending kill, guard protocol 4 and a saved
  // account.
  if (!heartbeat_ || !handshake_succeeded || kill_requested_.IsSet()) return nullptr;
  if (guard_protocol_ < 4) {
    log_.Write("heartbeat", "the game's guard speaks protocol " + std::to_string(guard_protocol_) +
                                "; beats need 4, so none are sent");
    return nullptr;
  }
  if (!account_) {
    log_.Write("heartbeat", "no account (typed login); none sent");
    return nullptr;
  }
  auto channel = std::make_shared<gate::HeartbeatChannel>();
  // beat_cancel_ is joined only to the session, so Watch and StopHeartbeat can stop the beats
  // without cancelling anything else.
  beat_cancel_ = std::make_unique<CancelSource>(std::vector<CancelToken>{session_.Token()});
  beat_done_ = std::make_shared<Signal<bool>>();
  // The task holds its own copies of the source, account and nonce, so it does not depend on the
  // fields that CloseAll resets.
  pool_.Post([source = heartbeat_, account = *account_, nonce = nonce_, channel,
              token = beat_cancel_->Token(), done = beat_done_] {
    try {
      source->RunAsync(account, nonce, *channel, token);
    } catch (...) {
    }
    // Closing the channel ends the stream of beats that Watch takes.
    channel->Close();
    done->Set(true);
  });
  log_.Write("heartbeat", "started for the saved account");
  return channel;
}

// Ends when the game exits or a kill is requested; only a session close throws.
void GameSession::WaitExitOrKill() { WaitAny({exited_.get(), &kill_requested_}, session_.Token()); }

void GameSession::Watch(gate::HeartbeatChannel* channel) {
  if (!channel) {
    WaitExitOrKill();
    return;
  }
  for (;;) {
    // Both the wait for a beat and its write end with the game's exit or a kill request: a guard
    // that stops reading fills the pipe, and its kill must still get through.
    CancelSource race(
        std::vector<CancelToken>{beat_cancel_->Token(), exit_.Token(), kill_.Token()});
    std::optional<std::vector<std::uint8_t>> beat;
    bool go_on = true;
    try {
      beat = channel->Take(race.Token());
      // A false from WriteBeat stops the beats for this session, but the watch still waits for the
      // exit or a kill.
      if (beat) go_on = WriteBeat(*beat, race.Token());
    } catch (const OperationCancelled&) {
      session_.Token().ThrowIfCancelled();
      // Exit or kill also stops the heartbeat task, and the run's own kill or exit handling
      // follows.
      if (exit_.IsCancelled() || kill_.IsCancelled()) {
        beat_cancel_->Cancel();
        return;
      }
      // The heartbeat was cancelled: no more beats.
      WaitExitOrKill();
      return;
    }
    if (!beat) {
      WaitExitOrKill();
      return;
    }
    if (!go_on) {
      beat_cancel_->Cancel();
      WaitExitOrKill();
      return;
    }
  }
}

// Frames that do not decode as a BEAT, or that carry another nonce, are skipped and beating goes
// on; a closed pipe or a failed write stops it.
bool GameSession::WriteBeat(const std::vector<std::uint8_t>& bytes, const CancelToken& token) {
  std::optional<Frame> frame;
  std::string problem;
  if (!PipeProtocol::TryDecodeBeat(bytes, static_cast<std::int64_t>(bytes.size()),
                                   WireLayout::Current(), frame, problem)) {
    log_.Write("heartbeat",
               "the source made a frame that is not a BEAT (" + problem + "); not sent");
    return true;
  }
  if (!frame->HasNonce(nonce_)) {
    log_.Write("heartbeat", "the source made a BEAT for another launch; not sent");
    return true;
  }
  if (PipeIsClosed()) return false;
  try {
    pipe_->WriteFrameAsync(bytes, token);
    return true;
  } catch (const OperationCancelled&) {
    throw;
  } catch (const std::exception& e) {
    log_.Write("heartbeat",
               "BEAT could not be sent: " + Describe(e) + "; no more beats this session");
    return false;
  }
}

void GameSession::StopHeartbeat() {
  if (!beat_done_) return;
  beat_cancel_->Cancel();
  // Waits at most beat_stop_wait for the task; on a timeout it only logs, and the closing goes on.
  if (!beat_done_->Wait(CancelToken::None(), times_.beat_stop_wait, timers_)) {
    log_.Write("heartbeat", "the source did not stop within " + SecondsText(times_.beat_stop_wait) +
                                "; closing anyway");
  }
}

// With a kill_wait of 5 s, KILL gets up to 5 s to be written and the game then up to 5 s to exit
// before it is terminated.
GameEndKind GameSession::KillPath() {
  // The send has a limit of its own, so that a guard that reads nothing is terminated as surely
  // as one that ignores KILL; the wait for the game to obey starts once KILL was sent.
  bool sent = false;
  if (welcomed_ && !PipeIsClosed()) {
    // kill_ is left out because the kill is already requested; racing it would cancel the send at
    // once.
    CancelSource race(timers_, std::vector<CancelToken>{session_.Token(), exit_.Token()});
    race.CancelAfter(times_.kill_wait);
    const std::string problem = Send(
        "KILL", PipeProtocol::Encode(Frame(FrameType::Kill, 1, 0, nonce_), WireLayout::Current()),
        race, times_.kill_wait);
    if (problem.empty()) {
      sent = true;
    } else {
      log_.Write("game kill", problem);
    }
  }
  if (sent) {
    log_.Write("game kill",
               "KILL sent; waiting " + SecondsText(times_.kill_wait) + " for the game to exit");
    // True only when the game exited within kill_wait.
    if (exited_->Wait(session_.Token(), times_.kill_wait, timers_)) {
      log_.Write("game kill", "the game obeyed KILL");
      return GameEndKind::KilledByMessage;
    }
  }
  int error = 0;
  // The game is terminated with kGameTerminatedExit; the run then still waits for the exit code,
  // and the kind is Terminated whether or not the terminate worked.
  if (process_->TryTerminate(gate::kGameTerminatedExit, error)) {
    log_.Write("game kill",
               (sent ? "the game did not exit within " + SecondsText(times_.kill_wait) + " of KILL"
                     : std::string("no pipe to the game")) +
                   "; terminated it (exit " + std::to_string(gate::kGameTerminatedExit) + ")");
  } else {
    log_.Write("game kill", "the terminate failed with error " + std::to_string(error) +
                                "; the game keeps running");
  }
  return GameEndKind::Terminated;
}

std::uint32_t GameSession::AwaitExit() {
  const ProcessExit& code = exited_->Wait(session_.Token());
  // An exit cancelled by Dispose has no code and gives kUnknownExitCode.
  return code.value_or(kUnknownExitCode);
}

bool GameSession::CheckOption() {
  // option_mu_ serialises the checks from the handshake and from folder notifications; once a kill
  // is requested, the check answers true without reading the file.
  std::lock_guard permit(option_mu_);
  session_.Token().ThrowIfCancelled();
  if (kill_requested_.IsSet()) return true;
  if (!watch_) return false;
  std::string problem = watch_->OptionProblem();
  if (problem.empty()) return false;
  log_.Write("option.ini", "a value the options menu cannot set (" + problem +
                               "); reading it again in " + SecondsText(watch_->RecheckDelay));
  // Only a problem seen twice, RecheckDelay apart, requests a kill.
  watch_->Delay(watch_->RecheckDelay, session_.Token());
  problem = watch_->OptionProblem();
  if (!problem.empty()) {
    RequestKill(GameKillReason::OptionIni,
                "Option.ini was changed outside the game's options menu: " + problem, std::nullopt,
                std::nullopt);
    return true;
  }
  log_.Write("option.ini", "legal again");
  return false;
}

void GameSession::CheckOptionQuietly() {
  try {
    // Notifications arrive on pool threads, so cancellation and disposal are ignored here and
    // other failures are only logged.
    CheckOption();
  } catch (const OperationCancelled&) {
  } catch (const ObjectDisposedException&) {
  } catch (const std::exception& e) {
    log_.Write("option.ini", "the check failed: " + Describe(e));
  }
}

void GameSession::StartWatching() {
  std::unique_ptr<FolderWatch> watcher;
  try {
    // The callback holds a weak pointer, so the watcher does not keep the session alive.
    std::weak_ptr<GameSession> weak = weak_from_this();
    watcher = watch_->Watch(watch_->ClientFolder() / "system", [weak] {
      if (auto self = weak.lock()) {
        // One check at a time: the permit serialises a burst of notifications.
        self->pool_.Post([self] { self->CheckOptionQuietly(); });
      }
    });
  } catch (const OperationCancelled&) {
    throw;
  } catch (const std::exception& e) {
    log_.Write("option.ini",
               "the watcher could not start (" + Describe(e) + "); the head poll still checks it");
    return;
  }
  if (!watcher) return;
  std::unique_ptr<FolderWatch> late;
  {
    std::lock_guard lock(mu_);
    // If CloseAll ran while the watcher was starting, the watcher is destroyed when this scope
    // ends instead of being stored, so no watcher outlives the close.
    if (closed_) {
      late = std::move(watcher);
    } else {
      folder_watch_ = std::move(watcher);
    }
  }
}

// Refusal and outcome are copied only for the kill reasons that set them.
GameEnd GameSession::Ending(std::uint32_t exit_code, GameEndKind kind, const std::string& text) {
  std::lock_guard lock(mu_);
  GameEnd end;
  end.exit_code = exit_code;
  end.kind = kind;
  end.text = text;
  end.welcomed = welcomed_;
  end.kill_reason = kill_reason_;
  if (kill_reason_ == GameKillReason::GateRefused) end.refusal = kill_refusal_;
  if (kill_reason_ == GameKillReason::LoginRefused) end.outcome = kill_outcome_;
  return end;
}

bool GameSession::PipeIsClosed() {
  std::lock_guard lock(mu_);
  return pipe_closed_;
}

// pipe_closed_ under mu_ makes the dispose happen once; a failure is only logged.
void GameSession::ClosePipe() {
  {
    std::lock_guard lock(mu_);
    if (pipe_closed_) return;
    pipe_closed_ = true;
  }
  try {
    pipe_->Dispose();
  } catch (const std::exception& e) {
    log_.Write("game pipe", "closing the pipe failed: " + Describe(e));
  }
}

void GameSession::CloseAll() {
  std::unique_ptr<FolderWatch> watcher;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    watcher = std::move(folder_watch_);
  }
  // The watcher is released outside the lock, after closed_ is set, so StartWatching cannot store
  // a new one.
  watcher.reset();
  if (locks_) {
    locks_->Release();
    locks_.reset();
  }
  if (pipe_) ClosePipe();
  if (process_) process_->Dispose();
  auto_login_.reset();
  heartbeat_.reset();
}

// Dispose cancels the session; a started session then closes its parts through Finish, while an
// unstarted one closes them here.
void GameSession::Dispose() {
  session_.Cancel();
  if (!started_) CloseAll();
}

}  // namespace kova::game
