// Test-only: scripted doubles of what the play flow drives (the update run, the player-file
// guard, the game start, the running game, the head watch and the window), each recording the
// calls it gets, and a fixture that builds a view model over them.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/main_view_model.h"
#include "testkit/core/main_view_model_test_support.h"
#include "testkit/release/release_builder.h"
#include "testkit/updater/chunk_test_support.h"

namespace kova::core::test_support {

// An update run that ends as scripted, with no folder touched.
class ScriptedUpdates final : public IUpdateRunner {
 public:
  updater::UpdateResult result;
  std::atomic<int> runs{0};

  updater::UpdaterOptions Options(const std::string& client_folder,
                                  const GameServer* server) const override {
    return updater::UpdaterOptions(client_folder, client_folder, updater::TestTrust(),
                                   server->HeadHosts(), server->ContentHosts());
  }
  Task<updater::UpdateResult> Run(updater::UpdaterOptions, updater::CheckMode, ProgressSink,
                                  CancelToken) override {
    ++runs;
    return FromResult(result);
  }
  Task<updater::PreInstallResult> PreInstall(updater::UpdaterOptions, updater::Head,
                                             CancelToken) override {
    return FromResult(updater::PreInstallResult(updater::PreInstallOutcome::NothingNamed, ""));
  }
};

class ScriptedGuard final : public IPlayerFileGuard {
 public:
  updater::PlayerGuardResult result;
  bool fail = false;
  std::atomic<int> runs{0};
  updater::PlayerGuardResult Run(const std::string&) override {
    ++runs;
    if (fail) throw IOException("the folder cannot be listed");
    return result;
  }
};

// A running game whose signals the test sets. A kill ends it as the session would (killed by
// the message, the kill switch's reason); disposal ends it as closed by the launcher.
class FakeGame final : public game::IRunningGame {
 public:
  std::atomic<int> kills{0}, option_checks{0}, disposals{0};
  // Runs inside CheckOptionQuietly (on a worker).
  std::function<void(FakeGame&)> on_option_check;

  static game::GameEnd EndOf(game::GameEndKind kind,
                             game::GameKillReason reason = game::GameKillReason::None,
                             bool welcomed = true) {
    game::GameEnd end;
    end.kind = kind;
    end.kill_reason = reason;
    end.welcomed = welcomed;
    return end;
  }
  void Connect(bool passed = true) { handshake_.Set(passed); }
  void SendNotice(texts::Sentence sentence) { notice_.Set(std::move(sentence)); }
  void End(game::GameEnd end) {
    handshake_.Set(false);
    ended_.Set(game::RunEnd(std::move(end)));
    kill_done_.Set(true);
  }

  std::uint32_t ProcessId() const override { return 4242; }
  const Signal<game::RunEnd>& Ended() const override { return ended_; }
  const Signal<bool>& Handshake() const override { return handshake_; }
  const Signal<texts::Sentence>& Notice() const override { return notice_; }
  const Signal<bool>& Kill() override {
    ++kills;
    End(EndOf(game::GameEndKind::KilledByMessage, game::GameKillReason::KillSwitch));
    return kill_done_;
  }
  void CheckOptionQuietly() override {
    ++option_checks;
    if (on_option_check) on_option_check(*this);
  }
  void CloseAll() override {}
  void Dispose() override {
    ++disposals;
    End(EndOf(game::GameEndKind::LauncherClosed));
  }

 private:
  Signal<game::RunEnd> ended_;
  Signal<bool> handshake_;
  Signal<texts::Sentence> notice_;
  Signal<bool> kill_done_;
};

// Starts `game`, refuses, or throws, as scripted; records "folder|login|world|owner".
class ScriptedStarter final : public game::IGameStarter {
 public:
  std::shared_ptr<FakeGame> game = std::make_shared<FakeGame>();
  std::optional<texts::Sentence> refusal;
  bool fail = false;

  game::GameStartResult StartAsync(const std::filesystem::path& client_folder,
                                   const updater::Manifest&, const gate::Account* account,
                                   const updater::World* world, game::WindowHandle owner,
                                   const CancelToken&, game::ITpmConsent&) override {
    {
      std::lock_guard lock(mu_);
      calls_.push_back(Utf8Of(client_folder) + "|" + (account ? account->Name() : "-") + "|" +
                       (world ? world->name : "-") + "|" + std::to_string(owner));
    }
    if (fail) throw InvalidOperationException("the pipe could not be created");
    if (refusal) return game::GameStartResult::Refused(*refusal);
    return game::GameStartResult::Started(game);
  }
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

// Answers each head check with the next scripted answer (the last one repeats); a null head
// with no problem stands for a failing check.
class ScriptedHeads final : public IHeadWatcher {
 public:
  std::vector<std::optional<updater::Head>> answers;
  std::atomic<int> checks{0};

  Task<updater::HeadCheck> CheckAsync(const GameServer&, CancelToken) override {
    const int index = checks++;
    if (answers.empty()) return FromResult(updater::HeadCheck(std::nullopt, "unreachable", true));
    const std::optional<updater::Head>& answer =
        answers[std::min<std::size_t>(index, answers.size() - 1)];
    if (!answer) {
      return Task<updater::HeadCheck>::FromException(
          std::make_exception_ptr(IOException("the head host reset the connection")));
    }
    return FromResult(updater::HeadCheck(answer, std::nullopt, false));
  }
  Task<updater::HeadCheck> Check(updater::UpdaterOptions, CancelToken) override {
    return FromResult(updater::HeadCheck(std::nullopt, "not used", true));
  }
};

// The main window as the flow sees it: records "GoAway", "ComeBack", "ExitNow" and "Close".
class RecordingWindow final : public IWindowHost {
 public:
  std::vector<std::string> calls;
  bool hidden = false;
  void GoAway() override {
    hidden = true;
    calls.push_back("GoAway");
  }
  void ComeBack() override {
    hidden = false;
    calls.push_back("ComeBack");
  }
  bool HiddenWhilePlaying() const override { return hidden; }
  void SetExitNow(bool exit_now) override {
    if (exit_now) calls.push_back("ExitNow");
  }
  void Close() override { calls.push_back("Close"); }
};

inline updater::SignedRelease TestRelease() {
  const testkit::BuiltRelease built = testkit::BuildRelease();
  return updater::SignedRelease{updater::KovaManifest::Parse(built.manifest),
                                built.manifest,
                                built.signature,
                                {},
                                built.sha256};
}

// A view model whose check ends up to date with a release, one saved account and the doubles
// above; the window is set.
class PlayFixture : public ViewModelFixture {
 public:
  PlayFixture() {
    Seed({{"hero1", ""}});
    fs::create_directories(root_.path() / "game");
    settings_.SetClientFolder(Utf8Of(root_.path() / "game"));
    updates_->result.Head = HeadOf();
    updates_->result.Release = TestRelease();
    model_ = std::make_unique<MainViewModel>(updates_, starter_, heads_, store_, settings_, log_,
                                             std::vector<GameServer>{Solmere()}, timers_, "en-GB");
    model_->PlayerFiles = guard_;
    model_->Window = &window_;
    model_->WindowHandle = [] { return game::WindowHandle{77}; };
  }
  // Closes the model and lets every flow it started finish, so that no coroutine is left
  // suspended on the dispatcher.
  ~PlayFixture() {
    model_->Close();
    const auto done = [](const Task<void>& task) { return !task.Valid() || task.IsDone(); };
    dispatcher_.RunUntil([&] {
      return done(play_) && done(model_->WatchTask()) && done(model_->NoticeTask()) &&
             done(model_->BrandingTask()) && done(model_->PresenceTask()) &&
             done(model_->SelfUpdateCheck());
    });
    // The workers' last hand-overs (waits that ended with the close) arrive as the model's
    // workers stop; they touch only their own tasks.
    model_.reset();
    dispatcher_.RunAll();
  }

  // Runs the UI thread until `done` holds (pool work finishes in real time).
  template <typename Done>
  void RunUntil(Done done) {
    ASSERT_TRUE(dispatcher_.RunUntil(done));
  }
  // Play, up to the game's start.
  void Play() {
    play_ = model_->PlayAsync();
    RunUntil([this] { return play_.IsDone(); });
    play_.Result();
  }
  // Play, the game connects and the watch is playing (the head poll waits on the clock).
  void PlayConnected() {
    Play();
    ASSERT_TRUE(model_->RunningGame());
    starter_->game->Connect();
    RunUntil([this] { return model_->Phase() == LauncherPhase::Playing; });
  }
  void WaitWatchEnd() {
    RunUntil([this] { return model_->WatchTask().IsDone(); });
    model_->WatchTask().Result();
  }
  FakeGame& Game() { return *starter_->game; }
  std::string WithLogText(texts::TextKey key) { return model_->WithLog(key)(Texts::English()); }
  std::string Status() const { return model_->Status(); }

  std::shared_ptr<ScriptedUpdates> updates_ = std::make_shared<ScriptedUpdates>();
  std::shared_ptr<ScriptedStarter> starter_ = std::make_shared<ScriptedStarter>();
  std::shared_ptr<ScriptedHeads> heads_ = std::make_shared<ScriptedHeads>();
  std::shared_ptr<ScriptedGuard> guard_ = std::make_shared<ScriptedGuard>();
  RecordingWindow window_;
  std::unique_ptr<MainViewModel> model_;
  Task<void> play_;
};

}  // namespace kova::core::test_support
