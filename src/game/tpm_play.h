// The TPM registration at play: every Play passes through ITpmRegistration::EnsureAsync before
// anything of the game starts. It refuses a PC without a usable TPM and, once per Play and not
// again within a day of a refusal, asks the player and registers the PC's key through an
// elevated child run of the launcher ("--register-tpm").
//
//   TpmPlay play{&consent};
//   if (auto refusal = registration.EnsureAsync(owner_window, play, token)) ...;   // refused
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/cancel.h"
#include "base/clock.h"
#include "base/launcher_log.h"
#include "base/timer_service.h"
#include "game/game_process.h"
#include "gate/tpm_state.h"
#include "tpm/gate_client.h"
#include "tpm/tpm_chip.h"
#include "texts/sentence.h"

namespace kova::game {

// A native window handle (an HWND on Windows), 0 for none.
using WindowHandle = std::uintptr_t;

// The one-time question on the launcher's own screen.
class ITpmConsent {
 public:
  virtual ~ITpmConsent() = default;
  // Blocks until the player answers: true for Continue; false for Not now, when `cancel` is
  // cancelled while the question shows, or at once when it already is or another question is
  // already showing. Called from a worker thread; the implementation posts to its UI thread.
  virtual bool AskAsync(CancelToken cancel) = 0;
};

// What the shell is to start.
struct StartRequest {
  std::string file;        // the program (UTF-8)
  std::string arguments;   // its command-line arguments
  std::string directory;   // its working folder ("" for none)
  std::string verb;        // the shell verb: "runas" for an elevated start
  WindowHandle owner = 0;  // the window that owns the elevation prompt
};

class IElevatedStart {
 public:
  virtual ~IElevatedStart() = default;
  // Starts `request` through the shell on a dedicated single-threaded-apartment thread and
  // blocks until the shell call has returned (after the player answered the prompt). A failure
  // inside that thread is rethrown here.
  virtual StartResult StartOnStaThread(const StartRequest& request) = 0;
};

// One Play's record, made by the game start and handed to every EnsureAsync of that Play.
// Touched only by the one Play flow, in sequence.
struct TpmPlay {
  explicit TpmPlay(ITpmConsent* consent_in = nullptr) : consent(consent_in) {}

  ITpmConsent* consent = nullptr;  // not owned; none: the question is skipped
  std::int32_t asked = 0;          // registrations attempted in this Play
  bool registered = false;         // a probe found the launcher's key, not marked stale
  bool gate_refused = false;       // the last registration was refused by the gate (20 to 30)
  bool banned = false;             // a held refusal has the code 31 ("device-banned")
};

class ITpmRegistration {
 public:
  virtual ~ITpmRegistration() = default;
  // Blocks on the Play's worker thread. A refusal Sentence ends the start; none lets it go on.
  // Throws OperationCancelled when `cancel` is cancelled during a wait.
  virtual std::optional<texts::Sentence> EnsureAsync(WindowHandle owner_window, TpmPlay& play,
                                                     CancelToken cancel) = 0;
};

// Registers nothing; the start goes on at once.
class NoRegistration final : public ITpmRegistration {
 public:
  // The one shared instance.
  static std::shared_ptr<NoRegistration> Instance();
  std::optional<texts::Sentence> EnsureAsync(WindowHandle, TpmPlay&, CancelToken) override {
    return std::nullopt;
  }
};

class TpmRegistration final : public ITpmRegistration {
 public:
  static constexpr std::chrono::seconds kChildLimit{120};
  static constexpr std::chrono::seconds kGateTimeout{15};
  static constexpr char kArgument[] = "--register-tpm";
  // The category of the registration's log lines, and of its elevated start's.
  static constexpr char kLogCategory[] = "tpm";

  struct Parts {
    std::shared_ptr<IElevatedStart> elevated_start;
    std::shared_ptr<tpm::ITpmChip> chip;
    gate::TpmState state;
    LauncherLog* log = nullptr;  // not owned
    std::filesystem::path executable;
    // Not owned. Its clock gives the UTC time of records and of the hold; it drives the child
    // time limit.
    TimerService* timers = nullptr;
    // Posts to the gate's base address; its own time-out bounds the nonce request.
    std::shared_ptr<tpm::IGateTransport> gate;
    std::chrono::milliseconds child_limit = kChildLimit;
  };

  explicit TpmRegistration(Parts parts) : parts_(std::move(parts)) {}

  std::optional<texts::Sentence> EnsureAsync(WindowHandle owner_window, TpmPlay& play,
                                             CancelToken cancel) override;

  // The gate's nonce route looked at before the player is asked: 9 (attests nothing), 8
  // (unreachable or busy) or -1 (go on), with the text for the log.
  std::pair<std::string, std::int32_t> GateBeforePromptAsync(CancelToken cancel);

  // The first 16 characters of `text`.
  static std::string Short(const std::string& text);
  // The refusal of "Not now": empty in every language, so the start stops without a message.
  static const texts::Sentence& NotNow();

 private:
  Parts parts_;
};

}  // namespace kova::game
