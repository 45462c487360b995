// The launcher's process entry after the platform's own entry point has read the arguments.
#pragma once

#include <string>
#include <vector>

namespace kova::app {

int RunLauncher(std::vector<std::string> args);

}  // namespace kova::app
