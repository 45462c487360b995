// The trial journal of a launcher swap: which executable is on trial, which one it replaced,
// how far the swap got and how often the new one started unwatched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kova::updater {

enum class TrialPhase { Swapping = 0, Started = 1 };
std::string_view NameOf(TrialPhase phase);

struct SelfUpdateTrial {
  std::int64_t version = 0;
  std::string sha256;
  std::string previous_sha256;
  std::int64_t swap_time = 0;  // Unix seconds
  TrialPhase phase = TrialPhase::Swapping;
  std::int32_t unwatched_starts = 0;

  SelfUpdateTrial With(TrialPhase new_phase, std::int32_t new_unwatched_starts) const;

  // Seven lines, each ended by "\n".
  std::string Format() const;
  // None when the text breaks any rule of the journal.
  static std::optional<SelfUpdateTrial> Parse(std::string_view text);

  bool operator==(const SelfUpdateTrial&) const = default;
};

}  // namespace kova::updater
