/*
 * POSIX entry point: passes the arguments after the program name, with stdout and stderr, to the
 * launcher.
 */
#include <iostream>

#include "app/run_launcher.h"
#include "base/process_info.h"

int main(int argc, char** argv) {
  kova::process::ReturnLargeBlocksWhenFreed();
  return kova::app::RunLauncher(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                std::cerr);
}
