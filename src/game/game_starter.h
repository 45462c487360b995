// The game start and the running game as the main view model sees them. Everything here blocks
// on the caller's worker thread and takes a CancelToken; the view model runs it on the pool.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "base/cancel.h"
#include "base/signal.h"
#include "game/game_branding.h"
#include "gate/account.h"
#include "gate/game_end.h"
#include "texts/sentence.h"
#include "updater/documents/manifest.h"
#include "updater/documents/world_list.h"

namespace kova::game {

class ITpmConsent;

using gate::GameEnd;
using gate::GameEndKind;
using gate::GameKillReason;

// The end of a session's run: its end record, or the failure that broke the run.
class RunEnd {
 public:
  explicit RunEnd(GameEnd end) : end_(std::move(end)) {}
  explicit RunEnd(std::exception_ptr failure) : failure_(std::move(failure)) {}

  // The end record; rethrows the run's failure.
  const GameEnd& Get() const {
    if (failure_) std::rethrow_exception(failure_);
    return *end_;
  }
  bool Failed() const noexcept { return failure_ != nullptr; }

 private:
  std::optional<GameEnd> end_;
  std::exception_ptr failure_;
};

// One running game. Signals are set once; wait on them with WaitAny.
class IRunningGame {
 public:
  virtual ~IRunningGame() = default;

  virtual std::uint32_t ProcessId() const = 0;
  // Set when the session has ended and closed everything. Throws InvalidOperationException
  // "the session was not started" before the session runs.
  virtual const Signal<RunEnd>& Ended() const = 0;
  // True once the handshake succeeded without a kill request; false when it failed, a kill came
  // first or the session ended first.
  virtual const Signal<bool>& Handshake() const = 0;
  // Set only when the gate reports the handed-over login unused and there is a sentence for it.
  virtual const Signal<texts::Sentence>& Notice() const = 0;
  // Asks the game to stop (the kill switch); the first reason asked for stays. The signal is set
  // with true once the kill path has run or the session has ended.
  virtual const Signal<bool>& Kill() = 0;
  // One Option.ini check that never throws; a problem that stays ends the game.
  virtual void CheckOptionQuietly() = 0;
  // Closes everything the session holds, once.
  virtual void CloseAll() = 0;
  // The launcher closes: the session stops waiting and leaves the game running. A session that
  // never ran is closed at once.
  virtual void Dispose() = 0;
};

// A started game, or the sentence that says why it did not start.
struct GameStartResult {
  std::shared_ptr<IRunningGame> session;
  texts::Sentence refusal;  // empty when the game started

  static GameStartResult Refused(texts::Sentence sentence) {
    return GameStartResult{nullptr, std::move(sentence)};
  }
  static GameStartResult Started(std::shared_ptr<IRunningGame> running) {
    return GameStartResult{std::move(running), texts::Sentence()};
  }
};

class IGameStarter {
 public:
  virtual ~IGameStarter() = default;
  // Turns the verified client folder and its release into a running game, or a refusal. The
  // account and the world are optional (null); the owner window owns any elevation prompt; the
  // token reaches the TPM registration and the gate checks. Refusals are results; failures of
  // the TPM registration or the gate and OperationCancelled pass through.
  virtual GameStartResult StartAsync(const std::filesystem::path& client_folder,
                                     const updater::Manifest& release, const gate::Account* account,
                                     const updater::World* world, WindowHandle owner_window,
                                     const CancelToken& token, ITpmConsent& consent) = 0;
};

}  // namespace kova::game
