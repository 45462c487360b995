#pragma once

#include "base/cancel.h"
#include "base/clock.h"
#include "base/timer_service.h"

namespace kova {

// Waits `delay` on the timer service's clock; throws OperationCancelled as soon as `token` is
// cancelled (also when it already is).
void Sleep(Duration delay, const CancelToken& token, TimerService& timers);

}  // namespace kova
