// How a game ended, as the game session records it. It lives in the gate library because the
// gate's refusal sentences read it (the sentence of a game that the gate refused) and the game
// session, which sits above the gate, makes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gate/refusals.h"

namespace kova::gate {

// Why the launcher stopped the game.
enum class GameKillReason {
  None = 0,
  KillSwitch = 1,
  Tamper = 2,
  OptionIni = 3,
  GateRefused = 5,
  LoginRefused = 6,
};
std::string_view NameOf(GameKillReason reason);

enum class GameEndKind {
  Natural = 0,          // the game exited by itself
  KilledByMessage = 1,  // the game obeyed KILL in time
  Terminated = 2,       // the launcher ended the process, or tried to and failed
  LauncherClosed = 3,   // the launcher closed while the game ran; the game keeps running
};
std::string_view NameOf(GameEndKind kind);

// The exit codes with which the game reports that it never reached the launcher, and the one the
// launcher ends it with.
inline constexpr std::uint32_t kGameNotConnectedExit1 = 7701;
inline constexpr std::uint32_t kGameNotConnectedExit2 = 7702;
inline constexpr std::uint32_t kGameTerminatedExit = 7704;

struct GameEnd {
  std::uint32_t exit_code = 0;  // 0 for LauncherClosed; 4294967295 when the system gave none
  GameEndKind kind = GameEndKind::Natural;
  std::string text;  // the handshake's problem; empty when it succeeded or never ended
  bool welcomed = false;
  GameKillReason kill_reason = GameKillReason::None;
  std::optional<TicketRefusal> refusal;  // only with GateRefused
  std::optional<LoginOutcome> outcome;   // only with LoginRefused

  // Never welcomed, or the game said it never connected.
  bool NotConnected() const noexcept {
    return !welcomed || exit_code == kGameNotConnectedExit1 || exit_code == kGameNotConnectedExit2;
  }
};

}  // namespace kova::gate
