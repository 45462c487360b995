/*
 * On POSIX builds OnWindows is false, so WhyNot always refuses self-update there.
 */
#include "core/self_update_gate.h"

namespace kova::core {

bool SelfUpdateGate::OnWindows() { return false; }

}  // namespace kova::core
