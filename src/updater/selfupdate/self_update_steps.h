// Internal to the self-update applier: the changes it makes to the self-update state, each
// announced to the file seam first, and small helpers its two halves share.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/crypto/crypto.h"
#include "base/errors.h"
#include "updater/selfupdate/self_update_applier.h"
#include "updater/state/self_update_state.h"

namespace kova::updater::steps {

inline bool IsMissing(const IOException& e) {
  return e.Kind() == IoError::kNotFound || e.Kind() == IoError::kPathNotFound;
}

inline std::string HexOf(const Sha256Digest& digest) {
  return LowerHex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

inline void SaveTrial(const SelfUpdateApplyOptions& o, SelfUpdateState& state,
                      const SelfUpdateTrial& trial) {
  o.files->BeforeStateChange("save trial");
  state.SaveTrial(trial);
}

inline void ClearTrial(const SelfUpdateApplyOptions& o, SelfUpdateState& state) {
  o.files->BeforeStateChange("clear trial");
  state.ClearTrial();
}

inline void ClearStaged(const SelfUpdateApplyOptions& o, SelfUpdateState& state) {
  o.files->BeforeStateChange("clear staged");
  state.ClearStaged();
}

inline void Quarantine(const SelfUpdateApplyOptions& o, SelfUpdateState& state,
                       const SelfUpdateTrial& trial, std::string_view reason) {
  o.files->BeforeStateChange("quarantine");
  state.Quarantine(trial.version, trial.sha256, reason);
}

inline void Pause(const SelfUpdateApplyOptions& o, Duration delay) {
  if (o.sleep) {
    o.sleep(delay);
  } else {
    std::this_thread::sleep_for(delay);
  }
}

inline std::string MessageOf(const std::exception& e) {
  if (const auto* k = dynamic_cast<const Exception*>(&e)) return k->Message();
  return e.what();
}

// Runs `fn`; an input/output failure or a denied access becomes its message.
template <class Fn>
std::optional<std::string> ProblemOf(Fn&& fn) {
  try {
    fn();
    return std::nullopt;
  } catch (const IOException& e) {
    return e.Message();
  } catch (const UnauthorizedAccessException& e) {
    return e.Message();
  }
}

}  // namespace kova::updater::steps
