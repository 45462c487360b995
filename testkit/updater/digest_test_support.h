// Test-only: two stand-in SHA-256 digests (lower-case hex) for the tests of the state records,
// which need only digests that differ.
#pragma once

#include <string>

namespace kova::updater {

inline const std::string kShaA(64, 'a');
inline const std::string kShaB(64, 'b');

}  // namespace kova::updater
