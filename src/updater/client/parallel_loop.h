// Runs a body over indexes on a few threads of its own: the first failure cancels the rest, and
// no further index is started once the loop is cancelled.
#pragma once

#include <cstddef>
#include <functional>

#include "base/cancel.h"

namespace kova::updater {

// Calls body(i, token) for i in [0, count) on at most max(1, parallelism) threads (the caller's
// among them), then rethrows the first failure; OperationCancelled when `token` was cancelled
// and nothing else failed first.
void ParallelFor(std::size_t count, int parallelism, const CancelToken& token,
                 const std::function<void(std::size_t, const CancelToken&)>& body);

}  // namespace kova::updater
