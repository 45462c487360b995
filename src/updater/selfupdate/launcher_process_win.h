// The Windows side of the launcher's process starter.
#pragma once

#include <memory>

#include "updater/selfupdate/exe_starter.h"

namespace kova::updater {

// Takes over a process HANDLE (closed with the result).
std::unique_ptr<IStartedExe> StartedExeOf(void* process);

}  // namespace kova::updater
