#include <iostream>

#include "core/start_up.h"

namespace kova::core {

// No message box here: the text goes to standard error and into the log.
void StartUp::ShowError(const std::string& text, LauncherLog& log) {
  std::cerr << text << std::endl;
  log.Write("native", text);
}

}  // namespace kova::core
