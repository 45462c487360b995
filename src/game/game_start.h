// The launcher's game start: from a verified client folder and its release to a running game
// session, or to the one sentence that says why the game did not start.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "acl/folder_acl.h"
#include "base/launcher_log.h"
#include "base/thread_pool.h"
#include "base/timer_service.h"
#include "game/game_pipe.h"
#include "game/game_process.h"
#include "game/game_session.h"
#include "game/game_starter.h"
#include "game/held_files.h"
#include "game/tpm_play.h"
#include "gate/account.h"
#include "gate/refusals.h"
#include "gate/session_seams.h"

namespace kova::game {

// The gate's half of a start: the shared ticket source (with the ticket it keeps between the
// probe and the session's login), the saved password's check, and the per-game auto-login and
// heartbeat source.
class IStartGate {
 public:
  virtual ~IStartGate() = default;
  // The ticket source forgets the ticket it keeps.
  virtual void Forget() = 0;
  // Whether the account's sealed password opens.
  virtual bool CanOpen(const gate::Account& account) = 0;
  // Asks the gate for a ticket without using it. OperationCancelled and gate failures pass.
  virtual std::pair<gate::TicketProbe, gate::TicketRefusal> Probe(const std::string& account,
                                                                  const CancelToken& token) = 0;
  virtual std::unique_ptr<gate::IAutoLogin> AutoLogin(const gate::Account& account) = 0;
  // A new heartbeat source for one game; none for no beats.
  virtual std::shared_ptr<gate::IHeartbeatSource> Heartbeat() = 0;
};

struct GameStarterParts {
  std::shared_ptr<IGameStart> process_starter;
  std::function<std::unique_ptr<IGamePipe>(const std::string&)> pipe_factory = &CreateGamePipe;
  std::function<std::unique_ptr<ILockSet>()> lock_set_factory = [] {
    return std::make_unique<ReadShareLocks>();
  };
  std::shared_ptr<IStartGate> gate;
  std::shared_ptr<ITpmRegistration> tpm_registration;  // NoRegistration for none
  std::shared_ptr<acl::IFolderAcl> folder_acl;         // NoFolderAcl skips the recheck
  std::uint32_t launcher_process_id = 0;
  GameSessionTimes session_times;
};

class GameStarter final : public IGameStarter {
 public:
  // The pool runs the holding of files and the sessions; it and the timers outlive them.
  GameStarter(LauncherLog& log, GameStarterParts parts, ThreadPool& pool, TimerService& timers);

  GameStartResult StartAsync(const std::filesystem::path& client_folder,
                             const updater::Manifest& release, const gate::Account* account,
                             const updater::World* world, WindowHandle owner_window,
                             const CancelToken& token, ITpmConsent& consent) override;

  // The steps of a start.
  std::optional<texts::Sentence> CheckTheGateBeforeTheStart(const gate::Account* account,
                                                            TpmPlay& play, WindowHandle owner,
                                                            const CancelToken& token);
  static texts::Sentence Said(gate::TicketRefusal refusal, const TpmPlay& play);
  std::string HoldAndProve(ILockSet& locks, const std::filesystem::path& client_folder,
                           const updater::Manifest& release);
  bool Paired(ILockSet& locks);
  static std::optional<updater::FileEntry> ProgramOf(const updater::Manifest& release);
  GameStartRequest Request(const std::filesystem::path& client_folder,
                           const updater::FileEntry& program, const LaunchNonce& nonce) const;
  texts::Sentence StartFailed() const;

 private:
  LauncherLog& log_;
  GameStarterParts parts_;
  ThreadPool& pool_;
  TimerService& timers_;
};

}  // namespace kova::game
