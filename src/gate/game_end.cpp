/*
 * Maps kill reasons and end kinds to their enumerator names as text; a value outside the listed
 * enumerators falls past the switch and gets the first name, "None" or "Natural".
 */
#include "gate/game_end.h"

namespace kova::gate {

std::string_view NameOf(GameKillReason reason) {
  switch (reason) {
    case GameKillReason::None:
      return "None";
    case GameKillReason::KillSwitch:
      return "KillSwitch";
    case GameKillReason::Tamper:
      return "Tamper";
    case GameKillReason::OptionIni:
      return "OptionIni";
    case GameKillReason::GateRefused:
      return "GateRefused";
    case GameKillReason::LoginRefused:
      return "LoginRefused";
  }
  return "None";
}

std::string_view NameOf(GameEndKind kind) {
  switch (kind) {
    case GameEndKind::Natural:
      return "Natural";
    case GameEndKind::KilledByMessage:
      return "KilledByMessage";
    case GameEndKind::Terminated:
      return "Terminated";
    case GameEndKind::LauncherClosed:
      return "LauncherClosed";
  }
  return "Natural";
}

}  // namespace kova::gate
