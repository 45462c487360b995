#include "app/run_launcher.h"
#include "base/text.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(kova::text::WideToUtf8(argv[i]));
  return kova::app::RunLauncher(std::move(args));
}
