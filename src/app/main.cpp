// The launcher executable.
#include <iostream>
#include <string>
#include <vector>

#include "base/text.h"
#include "core/program.h"

namespace {

int Run(std::vector<std::string> args) {
  kova::core::Program::Services services;
  return kova::core::Program::Main(args, services, std::cout, std::cerr);
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(kova::text::WideToUtf8(argv[i]));
  return Run(std::move(args));
}
#else
int main(int argc, char** argv) { return Run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
