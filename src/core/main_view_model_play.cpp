// The play flow: the player-file guard, the quick check, the game start, and the watch of the
// running game until its end is shown.
#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "base/errors.h"
#include "base/path_text.h"
#include "base/signal.h"
#include "core/main_view_model.h"
#include "gate/refusals.h"

namespace kova::core {
namespace {

// The running game's waits, branding and presence block a worker each for the whole game, so
// they get workers of their own rather than the shared pool.
constexpr std::size_t kGamePoolSize = 8;

// The exception is rethrown to recover its type. A standard exception is described by
// DescribeException, and anything else gets a fixed text. Callers pass only a captured failure.
std::string Describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return DescribeException(e);
  } catch (...) {
    return "Exception: an unknown failure";
  }
}

std::string Joined(const std::vector<std::string>& parts, std::string_view separator) {
  // The separator goes only between parts, so an empty vector gives an empty string.
  std::string joined;
  for (const std::string& part : parts) {
    if (!joined.empty()) joined += separator;
    joined += part;
  }
  return joined;
}

// The game has ended, whether or not the task that waits for it has finished yet.
bool Over(const game::IRunningGame& game, const Task<game::RunEnd>& ended) {
  // Checking the signal as well sees the end before the pool task that waits for it returns.
  return ended.IsDone() || game.Ended().IsSet();
}

}  // namespace

updater::PlayerGuardResult PlayerFileGuardStep::Run(const std::string& client_folder) {
  // The UTF-8 folder text is converted to a path before the guard runs.
  return updater::PlayerFileGuard::Run(PathFromUtf8(client_folder));
}

ThreadPool& MainViewModel::GamePool() {
  // The pool is created on first use and kept. It has the larger of kGamePoolSize and the default
  // worker count.
  if (!game_pool_) {
    game_pool_ =
        std::make_unique<ThreadPool>(std::max(kGamePoolSize, ThreadPool::DefaultWorkerCount()));
  }
  return *game_pool_;
}

void MainViewModel::SetRunningGame(std::shared_ptr<game::IRunningGame> game) {
  // Whether a game is running drives the game state, so it is raised on every change, including
  // the reset to null.
  running_game_ = std::move(game);
  RaiseGameState();
}

Task<void> MainViewModel::PlayAsync() {
  // Pressing Play while a game is active is ignored.
  if (IsGameActive()) co_return;
  log_->Write("stage", "play");
  // The start time is kept for the presence shown while the game runs.
  game_started_ = Clock();
  SetPlayMessage(NoSentence());

  // The folder is read once and used by both the guard and the start.
  const std::string folder = settings_->ClientFolder();
  Task<bool> guarded = GuardPlayerFiles(folder);
  // When the guard refuses, it has already set the play message.
  if (!co_await guarded) co_return;

  Task<void> check = CheckAsync(updater::CheckMode::Simple, false);
  co_await check;
  // A failed check, a killed head, maintenance or a world down has shown why already.
  if (!CanPlay()) co_return;
  // The check can pass without leaving a verified release; starting then is refused and logged.
  if (!installed_release_) {
    log_->Write("game start refused", "the check passed without a verified release to start from");
    SetPlayMessage(WithLog(&Texts::START_FAILED));
    co_return;
  }

  std::optional<updater::World> world;
  // A world is passed only while a world list is known. The presence shows its name, or otherwise
  // the server's name.
  if (worlds_) world = selected_world_;
  presence_name_ = world ? world->name : selected_server_->DisplayName();

  // The status is kept so that a refused start can restore it.
  Sentence before = status_;
  SetPlayMessage(NoSentence());
  SetStatus(Sentence::Of(&Texts::GAME_STARTING));
  SetPhase(LauncherPhase::Launching);

  // The consent screen is shared, so the worker's copy keeps it alive for as long as the start
  // runs.
  auto consent = std::make_shared<TpmScreen>(*this, dispatcher_);
  game::GameStartResult result;
  std::exception_ptr failure;
  try {
    // The worker captures copies of the folder, the manifest, the account pointer, the world, the
    // token, and an owner handle of 0 when no WindowHandle is set.
    Task<game::GameStartResult> start = RunOnPool(
        GamePool(), [starter = starter_, folder, release = installed_release_->manifest,
                     account = selected_account_, world, owner = WindowHandle ? WindowHandle() : 0,
                     token = cancellation_.Token(), consent] {
          return starter->StartAsync(PathFromUtf8(folder), release, account.get(),
                                     world ? &*world : nullptr, owner, token, *consent);
        });
    result = co_await start;
  } catch (...) {
    failure = std::current_exception();
  }
  // Any exception from the start becomes a refusal that points to the log, handled like a refusal
  // from the starter.
  if (failure) {
    log_->Write("game start failed", Describe(failure));
    result = game::GameStartResult::Refused(WithLog(&Texts::START_FAILED));
  }

  // With a session, the phase stays Launching; WatchGameAsync moves it on once the game's
  // handshake arrives.
  if (result.session) {
    SetRunningGame(result.session);
    watch_task_ = WatchGameAsync(result.session);
    co_return;
  }
  // On refusal the message is shown, the old status comes back and the phase returns to Ready.
  SetPlayMessage(result.refusal);
  SetStatus(std::move(before));
  SetPhase(LauncherPhase::Ready);
}

Task<bool> MainViewModel::GuardPlayerFiles(std::string client_folder) {
  updater::PlayerGuardResult result;
  std::exception_ptr failure;
  try {
    Task<updater::PlayerGuardResult> run = RunOnPool(
        GamePool(), [guard = PlayerFiles, client_folder] { return guard->Run(client_folder); });
    result = co_await run;
  } catch (...) {
    failure = std::current_exception();
  }
  // A guard that fails to run blocks the start with the unchecked-options message.
  if (failure) {
    log_->Write("player files", "the guard failed: " + Describe(failure));
    SetPlayMessage(Sentence::Of(&Texts::OPTIONS_UNCHECKABLE));
    co_return false;
  }
  // A problem is logged even when the start goes on.
  if (result.problem) log_->Write("player files", *result.problem);
  if (result.blocked) {
    // A stuck run marker has its own message; any other block uses the unchecked-options one.
    SetPlayMessage(Sentence::Of(result.marker_blocked ? &Texts::RUN_MARKER_STUCK
                                                      : &Texts::OPTIONS_UNCHECKABLE));
    co_return false;
  }
  if (result.marker_removed) {
    log_->Write(
        "player files",
        "Running.ini (the game's run marker, left by a crash) was deleted before the start");
  }
  if (result.option_replaced) {
    log_->Write("player files",
                "Option.ini was not plain text and was replaced by the retail default");
  }
  if (result.option_written) {
    log_->Write("player files",
                "there was no Option.ini, so the retail default was written (windowed, 1280x757) "
                "before the first start");
  }
  if (!result.option_changes.empty()) {
    log_->Write("player files", "Option.ini corrected: " + Joined(result.option_changes, "; "));
  }
  // Only a replaced or corrected Option.ini adds a notice. A freshly written default or a reset
  // shader file is only logged.
  if (result.option_replaced || !result.option_changes.empty()) {
    AddNotice(Sentence::Of(&Texts::OPTIONS_RESET));
  }
  if (result.shader_reset) {
    log_->Write("player files",
                "L2CompiledShader.bin was reset to the empty form the client ships");
  }
  co_return true;
}

Task<void> MainViewModel::WatchGameAsync(std::shared_ptr<game::IRunningGame> game) {
  // The flags are reset for each game, because WatchGameAsync and the tasks it starts set them
  // during the run.
  notice_shown_ = false;
  exit_with_game_ = false;
  killed_by_head_ = false;
  std::optional<game::GameEnd> end;
  bool killed_by_head = false;
  const CancelToken token = cancellation_.Token();
  Task<game::RunEnd> ended;

  std::exception_ptr failure;
  try {
    // The wait for the end starts first, so ShowNoticeAsync and PollHeadAsync can share its task.
    ended = RunOnPool(GamePool(), [game, token] { return game->Ended().Wait(token); });
    // Index 0 is the handshake and index 1 is the end.
    Task<std::size_t> handshake_or_end = RunOnPool(GamePool(), [game, token] {
      return WaitAny({&game->Handshake(), &game->Ended()}, token);
    });
    const std::size_t first = co_await handshake_or_end;
    // Only a true handshake arriving first moves to Playing. Otherwise the watch goes straight to
    // waiting for the end.
    if (first == 0 && game->Handshake().Value()) {
      SetStatus(Sentence::Of(&Texts::GAME_RUNNING));
      SetPhase(LauncherPhase::Playing);
      if (Window) Window->GoAway();
      StartBranding(*game);
      // The notice task runs beside the poll; the poll returns true only when the head's kill
      // switch stopped the game.
      notice_task_ = ShowNoticeAsync(game, ended);
      Task<bool> poll = PollHeadAsync(game, ended);
      killed_by_head = co_await poll;
    }
    const game::RunEnd run_end = co_await ended;
    end = run_end.Get();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // PollHeadAsync sets killed_by_head_ before it waits for the kill, so a kill whose wait threw
    // still counts.
    killed_by_head = killed_by_head || killed_by_head_;
    if (!token.IsCancelled()) log_->Write("game watch failed", Describe(failure));
  }

  // Branding and presence stop; the game is let go.
  if (branding_source_) {
    branding_source_->Cancel();
    branding_source_.reset();
  }
  SetRunningGame(nullptr);
  game->Dispose();

  // After Close, the token is cancelled and the watch shows nothing.
  if (token.IsCancelled()) co_return;  // the launcher is closing: nothing is shown

  // Quiet means an end is known, not killed, connected, natural and without a kill reason.
  const bool quiet = end && !killed_by_head && !end->NotConnected() &&
                     end->kind == game::GameEndKind::Natural &&
                     end->kill_reason == game::GameKillReason::None;
  // A notice that was set but never shown keeps the launcher from exiting with the game.
  const bool notice_settled = !game->Notice().IsSet() || notice_shown_;
  exit_with_game_ = quiet && notice_settled;
  // The launcher exits by itself only when its window was hidden while playing.
  if (Window && Window->HiddenWhilePlaying() && quiet && notice_settled) {
    log_->Write("window", "the game closed with nothing to say; the launcher exits");
    Window->SetExitNow(true);
    Window->Close();
    co_return;
  }

  if (Window) Window->ComeBack();
  const game::GameKillReason reason = end ? end->kill_reason : game::GameKillReason::None;
  // The end is checked in order: tampered files, changed options, a gate or login refusal, a kill,
  // a normal close, and finally a game that never connected.
  if (reason == game::GameKillReason::Tamper) {
    SetStatus(Sentence::Of(&Texts::FILE_CHANGED_DURING_START));
    SetPlayMessage(NoSentence());
    SetPhase(LauncherPhase::Ready);
  } else if (reason == game::GameKillReason::OptionIni) {
    SetStatus(Sentence::Of(&Texts::OPTIONS_CHANGED_WHILE_PLAYING));
    SetPlayMessage(NoSentence());
    SetPhase(LauncherPhase::Ready);
  } else if (reason == game::GameKillReason::GateRefused ||
             reason == game::GameKillReason::LoginRefused) {
    // The refusal text is built from the end itself.
    SetStatus(gate::RefusalSentences::For(*end));
    SetPlayMessage(NoSentence());
    SetPhase(LauncherPhase::Ready);
  } else if (killed_by_head || (end && (end->kind == game::GameEndKind::KilledByMessage ||
                                        end->kind == game::GameEndKind::Terminated))) {
    SetStatus(NoSentence());
    SetPlayMessage(NoSentence());
    SetPhase(LauncherPhase::Killed);
  } else if (end && !end->NotConnected()) {
    SetStatus(Sentence::Of(&Texts::GAME_CLOSED));
    SetPhase(LauncherPhase::Ready);
    RaiseGameState();
    StartPreInstall(settings_->ClientFolder());
    co_return;
  } else {
    SetStatus(WithLog(&Texts::GAME_NOT_CONNECTED));
    SetPhase(LauncherPhase::Ready);
    RaiseGameState();
    StartPreInstall(settings_->ClientFolder());
    co_return;
  }
  // Raised for the branches above that stay without starting a pre-install.
  RaiseGameState();
}

Task<void> MainViewModel::ShowNoticeAsync(std::shared_ptr<game::IRunningGame> game,
                                          Task<game::RunEnd> ended) {
  const CancelToken token = cancellation_.Token();
  std::size_t first = 1;
  try {
    Task<std::size_t> notice_or_end = RunOnPool(GamePool(), [game, token] {
      return WaitAny({&game->Notice(), &game->Ended()}, token);
    });
    first = co_await notice_or_end;
  } catch (...) {
    co_return;  // the launcher is closing
  }
  // Only a notice that arrives first, while the game is still running and the launcher is not
  // closing, is shown. A notice racing the end is dropped and leaves notice_shown_ false.
  if (first != 0 || Over(*game, ended) || token.IsCancelled()) co_return;
  if (Window) Window->ComeBack();
  SetStatus(game->Notice().Value());
  notice_shown_ = true;
}

Task<bool> MainViewModel::PollHeadAsync(std::shared_ptr<game::IRunningGame> game,
                                        Task<game::RunEnd> ended) {
  for (;;) {
    if (Over(*game, ended)) co_return false;
    // The wait's own source, so that a wait the end has overtaken is not left on the clock.
    auto wait = std::make_shared<CancelSource>(std::vector<CancelToken>{cancellation_.Token()});
    Task<void> delay = PollDelay(kHeadPoll, wait->Token());
    // Index 0 is the delay and index 1 is the game's end.
    Task<std::size_t> first_done = WhenAny(delay, ended);
    const std::size_t first = co_await first_done;
    // The game ended or the launcher is closing, so the delay is cancelled and detached instead of
    // being awaited.
    if (first == 1 || cancellation_.IsCancelled()) {
      wait->Cancel();
      Detach(delay, nullptr);
      co_return false;
    }
    // Option.ini is checked quietly on the pool at each tick, before the head is fetched.
    Task<void> option_check = RunOnPool(GamePool(), [game] { game->CheckOptionQuietly(); });
    co_await option_check;
    if (Over(*game, ended)) co_return false;

    std::optional<updater::HeadCheck> check;
    std::exception_ptr failure;
    try {
      // The head is checked for the selected server.
      Task<updater::HeadCheck> head_check =
          heads_->CheckAsync(*selected_server_, cancellation_.Token());
      check = co_await head_check;
    } catch (...) {
      failure = std::current_exception();
    }
    // A failed check is logged and tried again at the next tick, unless the launcher is closing.
    if (failure) {
      if (cancellation_.IsCancelled()) co_return false;
      log_->Write("head check failed", Describe(failure));
      continue;
    }
    if (!check->Head()) continue;  // only a problem: nothing changes
    const updater::Head head = *check->Head();
    // The new head is kept for the pre-install and noted, even when it sets no kill.
    SetPreInstallHead(head);
    NoteHead(head);
    if (!head.Kill()) continue;

    log_->Write("kill switch",
                "the signed head's kill switch is set while the game runs; stopping the game");
    SetStatus(NoSentence());
    SetPhase(LauncherPhase::Killed);
    // The flag is set before the kill is awaited, so WatchGameAsync sees it even if this task
    // fails afterwards.
    killed_by_head_ = true;
    const CancelToken token = cancellation_.Token();
    // The kill is waited for on the pool, and true is returned once it is done.
    Task<void> kill = RunOnPool(GamePool(), [game, token] { game->Kill().Wait(token); });
    co_await kill;
    co_return true;
  }
}

void MainViewModel::StartBranding(const game::IRunningGame& game) {
  // A previous run is cancelled before the new source replaces it.
  if (branding_source_) branding_source_->Cancel();
  // Linked to the view model's source, so that the launcher's end stops them too.
  branding_source_ =
      std::make_unique<CancelSource>(std::vector<CancelToken>{cancellation_.Token()});
  const CancelToken token = branding_source_->Token();
  // The tasks capture the process id and values rather than the game, so they do not hold the game
  // object.
  const std::uint32_t process_id = game.ProcessId();
  branding_task_ = QuietlyAsync("branding", [branding = Branding, process_id, token] {
    branding->RunAsync(process_id, token);
  });
  presence_task_ = QuietlyAsync(
      "discord", [presence = Presence, process_id, name = presence_name_, started = game_started_,
                  token] { presence->RunAsync(process_id, name, started, token); });
}

Task<void> MainViewModel::QuietlyAsync(std::string category, std::function<void()> work) {
  // Failures are logged under the category and not passed on, so a failing branding or presence
  // task does not end the watch.
  std::exception_ptr failure;
  try {
    Task<void> run = RunOnPool(GamePool(), std::move(work));
    co_await run;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) log_->Write(category, "failed: " + Describe(failure));
}

void MainViewModel::Close() {
  // Cancelling first makes the watch see the cancelled token and return without showing anything;
  // the game is disposed after that.
  cancellation_.Cancel();
  if (running_game_) running_game_->Dispose();
}

void MainViewModel::WaitForSelfUpdate(Duration timeout) {
  // Nothing to wait for when no self-update task was started.
  if (!self_update_task_.Valid()) return;
  auto finished = std::make_shared<Signal<bool>>();
  self_update_task_.OnDone([finished] { finished->Set(true); });
  // The wait is bounded by the timeout. On timeout the update is only logged and left running.
  if (!finished->Wait(CancelToken::None(), timeout, *timers_)) {
    log_->Write("self-update", "still running at the exit; its download is left to the next start");
  }
}

}  // namespace kova::core
