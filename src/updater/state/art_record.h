// The art record in memory, as the checker and the update run use it: keyed by the client path
// lower-cased by the invariant rules, ordinal order. Stored by LocalState (state_records.h).
#pragma once

#include "updater/state/state_records.h"

namespace kova::updater {

using ArtMap = ArtRecord;

}  // namespace kova::updater
