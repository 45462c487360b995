/*
 * Prepares the game's start and hands the running game to a GameSession. StartAsync picks the
 * program from the release, runs the TPM registration, probes the gate for the account, draws a
 * random nonce that names the pipe, holds and verifies the client files on the pool, checks the
 * guard's pipe layout record, and asks the process starter to start the game. Once the pipe
 * exists, each failure up to the started process releases any held files, disposes the pipe, logs
 * the detail and returns a refusal sentence. On success the pipe, process, locks and a new
 * ClientWatch move into a GameSession, which is then started.
 */
#include "game/game_start.h"

#include <openssl/rand.h>

#include <algorithm>
#include <future>

#include "base/errors.h"
#include "base/path_text.h"
#include "game/layout_record.h"
#include "wire/launch_token.h"
#include "wire/wire_layout.h"
#include "texts/texts.h"
#include "updater/documents/lock_rule.h"
#include "updater/documents/ordinal.h"

namespace kova::game {
namespace {

using texts::Sentence;
using texts::Texts;
using updater::LockRule;

// Draws the nonce from OpenSSL's RAND_bytes, which returns 1 only on success; any other result
// throws, so no start goes ahead with an undrawn nonce.
LaunchNonce DrawNonce() {
  LaunchNonce nonce{};
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
    throw InvalidOperationException("the random generator failed");
  }
  return nonce;
}

}  // namespace

GameStarter::GameStarter(LauncherLog& log, GameStarterParts parts, ThreadPool& pool,
                         TimerService& timers)
    : log_(log), parts_(std::move(parts)), pool_(pool), timers_(timers) {}

// Compares case-folded paths, so "System/L2.RUN" matches. A system/l2.run entry is returned at
// once wherever it appears; otherwise the first system/l2.exe is used. For example, files
// [System/L2.exe, system/l2.run] give the l2.run entry. A release with neither gives nullopt.
std::optional<updater::FileEntry> GameStarter::ProgramOf(const updater::Manifest& release) {
  std::optional<updater::FileEntry> exe;
  for (const updater::FileEntry& entry : release.Files()) {
    const std::string folded = LockRule::AsciiFold(entry.path);
    if (folded == "system/l2.run") return entry;
    if (folded == "system/l2.exe" && !exe) exe = entry;
  }
  return exe;
}

// The player's sentence carries only the log file's path; the reason is written to the log by the
// caller.
Sentence GameStarter::StartFailed() const {
  return Sentence::Format(&Texts::START_FAILED, Utf8Of(log_.Path()));
}

// An AttestationRequired refusal on a device the play marks as banned gets the ban sentence; every
// other refusal goes through RefusalSentences with the play's gate_refused value.
Sentence GameStarter::Said(gate::TicketRefusal refusal, const TpmPlay& play) {
  if (refusal == gate::TicketRefusal::AttestationRequired && play.banned) {
    return Sentence::Of(&Texts::DEVICE_BANNED);
  }
  return gate::RefusalSentences::For(refusal, play.gate_refused);
}

// nullopt means the start may go on. The gate's memory is cleared even when there is no account,
// and no account skips the gate check. An unknown AK on a registered play gets one more
// registration and one more probe; if the AK is still unknown, the player sees AttestFailed
// instead of the gate's own refusal.
std::optional<Sentence> GameStarter::CheckTheGateBeforeTheStart(const gate::Account* account,
                                                                TpmPlay& play, WindowHandle owner,
                                                                const CancelToken& token) {
  parts_.gate->Forget();
  if (!account) return std::nullopt;
  if (!parts_.gate->CanOpen(*account)) return Sentence::Of(&Texts::PASSWORD_UNREADABLE);
  auto [probe, refusal] = parts_.gate->Probe(account->Name(), token);
  if (probe == gate::TicketProbe::Accepted) return std::nullopt;
  if (probe == gate::TicketProbe::UnknownAk && play.registered) {
    if (std::optional<Sentence> refused =
            parts_.tpm_registration->EnsureAsync(owner, play, token)) {
      return refused;
    }
    // Both the probe and the refusal are replaced, so the final sentence follows the second
    // answer.
    std::tie(probe, refusal) = parts_.gate->Probe(account->Name(), token);
    if (probe == gate::TicketProbe::Accepted) return std::nullopt;
  }
  return Said(probe == gate::TicketProbe::UnknownAk ? gate::TicketRefusal::AttestFailed : refusal,
              play);
}

// Returns an empty string when the held files pass every check, else the reason for the log. The
// checks run in order: the held files against the release, then the folder's owner and permissions
// unless the ACL part is a NoFolderAcl, then files in the folder that were not held.
std::string GameStarter::HoldAndProve(ILockSet& locks, const std::filesystem::path& client_folder,
                                      const updater::Manifest& release) {
  const int count = locks.Hold(client_folder);
  log_.Write("game start", "holding " + std::to_string(count) + " files (" +
                               std::to_string(locks.Failed()) + " could not be held)");
  std::string problem;
  if (!LockCheck::Verify(locks, release, problem)) {
    return "the locked files are not the release's: " + problem;
  }
  if (!dynamic_cast<acl::NoFolderAcl*>(parts_.folder_acl.get())) {
    if (std::string changed = parts_.folder_acl->Recheck(Utf8Of(client_folder)); !changed.empty()) {
      return "the client folder's owner or permissions changed: " + changed;
    }
  }
  // Held paths are case-folded so that Unexpected compares them in the same form the release uses.
  updater::OrdinalSet folded;
  for (const HeldFile& held : locks.Held()) folded.insert(LockRule::AsciiFold(held.path));
  if (std::string unexpected = LockCheck::Unexpected(client_folder, folded); !unexpected.empty()) {
    return unexpected;
  }
  log_.Write("game start",
             "the " + std::to_string(count) + " held files are the release's; starting the game");
  return "";
}

// true lets the start go on. With no held guard, or a guard without a layout record, the handshake
// decides later. A record for another layout or an unreadable record refuses the start.
bool GameStarter::Paired(ILockSet& locks) {
  HeldFile* guard = nullptr;
  for (HeldFile& held : locks.Held()) {
    if (LockRule::AsciiFold(held.path) == "system/dsetup.dll") {
      guard = &held;
      break;
    }
  }
  if (!guard) {
    log_.Write("game start", "no system/dsetup.dll is held; the handshake decides");
    return true;
  }
  const WireLayout& layout = WireLayout::Current();
  const std::string variant = std::to_string(layout.Variant());
  switch (LayoutRecord::Check(guard->stream, layout)) {
    case LayoutMatch::kNoRecord:
      log_.Write("game start",
                 "system/dsetup.dll carries no pipe layout record; the handshake decides");
      return true;
    case LayoutMatch::kThisLayout:
      log_.Write("game start",
                 "system/dsetup.dll speaks this launcher's pipe layout (variant " + variant + ")");
      return true;
    case LayoutMatch::kOtherLayout:
      log_.Write("game start refused",
                 "system/dsetup.dll's pipe layout record is another release's; this launcher "
                 "speaks variant " +
                     variant);
      return false;
    case LayoutMatch::kUnreadable:
      // Falls through to the refusal after the switch, which any value not listed also reaches.
      break;
  }
  log_.Write("game start refused",
             "system/dsetup.dll's pipe layout record is unreadable; this launcher speaks "
             "variant " +
                 variant);
  return false;
}

GameStartRequest GameStarter::Request(const std::filesystem::path& client_folder,
                                      const updater::FileEntry& program,
                                      const LaunchNonce& nonce) const {
  std::string relative = program.path;
  // The platform's own separator; the release's letter case stays.
  const std::string separator = Utf8Of(std::filesystem::path("a/b").make_preferred()).substr(1, 1);
  std::replace(relative.begin(), relative.end(), '/', separator[0]);
  std::string folder = Utf8Of(client_folder);
  // Adds a separator only when the folder lacks one. For example, "C:\Games" with "system/l2.run"
  // gives "C:\Games\system\l2.run". An empty folder stays empty.
  if (!folder.empty() && folder.back() != separator[0]) folder += separator;
  return GameStartRequest{
      folder + relative,
      LaunchToken::Argument(nonce, parts_.launcher_process_id, WireLayout::Current()),
      Utf8Of(client_folder / "system")};
}

GameStartResult GameStarter::StartAsync(const std::filesystem::path& client_folder,
                                        const updater::Manifest& release,
                                        const gate::Account* account, const updater::World* world,
                                        WindowHandle owner_window, const CancelToken& token,
                                        ITpmConsent& consent) {
  // 1. The program.
  const std::optional<updater::FileEntry> program = ProgramOf(release);
  if (!program) {
    log_.Write("game start failed", "the release lists neither system/l2.run nor system/L2.exe");
    return GameStartResult::Refused(StartFailed());
  }
  // 2 and 3. The TPM registration and the gate.
  TpmPlay play(&consent);
  // The registration runs before the gate check because the check reads play.registered when the
  // gate does not know the AK.
  if (std::optional<Sentence> refused =
          parts_.tpm_registration->EnsureAsync(owner_window, play, token)) {
    return GameStartResult::Refused(*refused);
  }
  if (std::optional<Sentence> refused =
          CheckTheGateBeforeTheStart(account, play, owner_window, token)) {
    return GameStartResult::Refused(*refused);
  }
  // 4. The nonce and the pipe.
  const LaunchNonce nonce = DrawNonce();
  const std::string pipe_name = LaunchToken::PipeName(nonce, WireLayout::Current());
  std::unique_ptr<IGamePipe> pipe;
  try {
    pipe = parts_.pipe_factory(pipe_name);
  } catch (const std::exception& e) {
    log_.Write("game start failed",
               "the pipe " + pipe_name + " could not be created: " + DescribeException(e));
    return GameStartResult::Refused(StartFailed());
  }
  // 5 to 9: from here a failure closes the files and the pipe.
  std::unique_ptr<ILockSet> locks;
  StartResult started;
  try {
    locks = parts_.lock_set_factory();
    std::string problem =
        pool_.Submit([&] { return HoldAndProve(*locks, client_folder, release); }).get();
    // A refused hold releases the files and disposes the pipe before returning, since no session
    // will own them.
    if (!problem.empty()) {
      locks->Release();
      pipe->Dispose();
      log_.Write("game start refused", problem);
      return GameStartResult::Refused(Sentence::Of(&Texts::FILE_CHANGED_BEFORE_START));
    }
    if (!Paired(*locks)) {
      locks->Release();
      pipe->Dispose();
      return GameStartResult::Refused(Sentence::Of(&Texts::RELEASE_MISMATCH));
    }
    log_.Write("stage", "game start asked");
    started =
        parts_.process_starter->StartOffTheWindow(Request(client_folder, *program, nonce)).get();
    if (!started.process) {
      locks->Release();
      pipe->Dispose();
      log_.Write("game start failed", started.message);
      return GameStartResult::Refused(StartFailed());
    }
  } catch (const std::exception& e) {
    if (locks) locks->Release();
    pipe->Dispose();
    log_.Write("game start failed", DescribeException(e));
    return GameStartResult::Refused(StartFailed());
  }
  // 10 to 17: the session takes over the pipe, the process, the files and the watch.
  log_.Write("stage", "game started (as the player, no administrator prompt)" +
                          (started.token.empty() ? std::string() : ": " + started.token));
  // From here the session owns the pipe, the process and the files; the starter keeps none of
  // them.
  GameSessionParts session;
  session.pipe = std::move(pipe);
  session.process = started.process;
  session.locks = std::move(locks);
  session.nonce = nonce;
  session.launcher_process_id = parts_.launcher_process_id;
  if (account) session.auto_login = parts_.gate->AutoLogin(*account);
  session.watch = std::make_unique<ClientWatch>(client_folder, release, timers_);
  // Zero stands for no chosen world.
  session.world_server_id = world ? static_cast<std::uint32_t>(world->server_id) : 0;
  session.heartbeat = parts_.gate->Heartbeat();
  if (account) session.account = account->Name();
  auto running =
      std::make_shared<GameSession>(std::move(session), log_, pool_, timers_, parts_.session_times);
  log_.Write("game start", "the game runs as process " + std::to_string(running->ProcessId()) +
                               "; waiting for it on the pipe");
  log_.Write("game start",
             world ? "world " + world->id + " (server id " + std::to_string(world->server_id) + ")"
                   : std::string("no world: the release lists none"));
  // Start is called once, after the start lines are logged; the session then waits for the game on
  // the pipe.
  running->Start();
  return GameStartResult::Started(running);
}

}  // namespace kova::game
