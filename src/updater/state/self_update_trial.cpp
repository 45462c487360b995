/*
 * Writes the trial journal as seven LF-ended lines (header, version, new and previous hash, phase
 * word, unwatched starts, swap time) and reads it back only when the text has exactly that shape;
 * any deviation yields none.
 */
#include "updater/state/self_update_trial.h"

#include <limits>
#include <vector>

#include "updater/state/state_records.h"

namespace kova::updater {

namespace {

constexpr std::string_view kHeader = "kova-launcher-trial 1";
constexpr std::string_view kSwapping = "swapping";
constexpr std::string_view kStarted = "started";

}  // namespace

// Capitalised display names, unlike the lowercase words the journal stores and Parse demands.
std::string_view NameOf(TrialPhase phase) {
  return phase == TrialPhase::Started ? "Started" : "Swapping";
}

SelfUpdateTrial SelfUpdateTrial::With(TrialPhase new_phase,
                                      std::int32_t new_unwatched_starts) const {
  SelfUpdateTrial copy = *this;
  copy.phase = new_phase;
  copy.unwatched_starts = new_unwatched_starts;
  return copy;
}

// The swap time is written last, though the struct declares it before the phase.
std::string SelfUpdateTrial::Format() const {
  std::string text(kHeader);
  text += '\n';
  text += std::to_string(version) + '\n';
  text += sha256 + '\n';
  text += previous_sha256 + '\n';
  text += std::string(phase == TrialPhase::Started ? kStarted : kSwapping) + '\n';
  text += std::to_string(unwatched_starts) + '\n';
  text += std::to_string(swap_time) + '\n';
  return text;
}

std::optional<SelfUpdateTrial> SelfUpdateTrial::Parse(std::string_view text) {
  std::vector<std::string_view> lines;
  // Each LF ends a piece and whatever follows the last LF is one more, so a well-formed journal
  // gives 8 pieces with the last empty; without the final LF there are only 7.
  for (;;) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  if (lines.size() != 8 || !lines[7].empty() || lines[0] != kHeader) return std::nullopt;
  SelfUpdateTrial trial;
  const std::optional<std::int64_t> version = ParseDigits(lines[1]);
  if (!version || *version <= 0) return std::nullopt;
  trial.version = *version;
  if (!IsLowerHexSha256(lines[2]) || !IsLowerHexSha256(lines[3])) return std::nullopt;
  trial.sha256 = std::string(lines[2]);
  trial.previous_sha256 = std::string(lines[3]);
  // phase starts as Swapping, so only "started" needs setting.
  if (lines[4] == kStarted) {
    trial.phase = TrialPhase::Started;
  } else if (lines[4] != kSwapping) {
    return std::nullopt;
  }
  const std::optional<std::int64_t> starts = ParseDigits(lines[5]);
  // Starts are stored as int32, so 2147483648 is refused rather than narrowed.
  if (!starts || *starts > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  trial.unwatched_starts = static_cast<std::int32_t>(*starts);
  const std::optional<std::int64_t> swap_time = ParseDigits(lines[6]);
  if (!swap_time) return std::nullopt;
  trial.swap_time = *swap_time;
  return trial;
}

}  // namespace kova::updater
