// The launcher's process entry after the platform's own entry point has read the arguments and
// found where its output goes.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace kova::app {

int RunLauncher(std::vector<std::string> args, std::ostream& out, std::ostream& err);

}  // namespace kova::app
