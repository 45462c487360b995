// What the launcher remembers about the PC's TPM between runs, in the one-line file "tpm" of the
// per-user state folder: a stale mark (the gate no longer knows that attestation key) or a
// refusal of the last registration held for a day.
//
//   TpmState state = TpmState::ForThisUser(per_user_folder);
//   if (state.IsStale(ak_id)) ...;                 // send no quote with that key
//   state.Record("device-banned", 4, true, clock.UtcNow(), ak_id);
//   if (auto held = state.RecentRefusal(clock.UtcNow())) ...;   // do not ask again today
//
// Reading never fails (anything unreadable or malformed is no state) and writing never fails
// (a state that cannot be written is not remembered: at worst the gate is asked again).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace kova::gate {

class TpmState {
 public:
  using Path = std::filesystem::path;

  // How long a held refusal keeps the registration question away.
  static constexpr std::chrono::seconds kHold{86400};
  // The last second that a date can hold (the end of the year 9999).
  static constexpr std::int64_t kLastSecond = 253402300799;
  static constexpr std::size_t kMaxLineLength = 200;

  explicit TpmState(Path path) : path_(std::move(path)) {}
  // The file "tpm" in the "state" folder of the per-user folder.
  static TpmState ForThisUser(const Path& per_user_folder);

  const Path& path() const noexcept { return path_; }

  // Records how a registration ended: "registered" clears the file; a held outcome is written
  // with its exit code; an unheld failure while replacing `ak_id` marks that key stale;
  // anything else clears.
  void Record(std::string_view outcome, std::uint32_t exit_code, bool holds, UtcTime now,
              std::string_view ak_id) const;
  void MarkStale(std::string_view ak_id, UtcTime now) const;
  // Whether `ak_id` (not empty) is the key id of the remembered line, whatever its outcome.
  bool IsStale(std::string_view ak_id) const;
  // The held outcome when the line is a refusal written at most a day before `now` (and not
  // after it); none otherwise.
  std::optional<std::string> RecentRefusal(UtcTime now) const;
  // The held exit code, or -1 without one.
  std::int32_t HeldCode() const;
  void Clear() const;

  // Unix seconds in decimal, a minus sign before a negative number.
  static std::string Seconds(UtcTime time);

 private:
  using Fields = std::array<std::string, 5>;

  void Write(std::string_view line) const;
  std::optional<Fields> Read() const;

  Path path_;
};

}  // namespace kova::gate
