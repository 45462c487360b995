#include <iostream>

#include "app/run_launcher.h"

int main(int argc, char** argv) {
  return kova::app::RunLauncher(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                std::cerr);
}
