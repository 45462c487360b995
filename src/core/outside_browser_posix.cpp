#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "base/errors.h"
#include "core/outside_browser.h"

extern char** environ;

namespace kova::core {
namespace {

// Openers started earlier, reaped once they have ended.
std::mutex openers_mutex;
std::vector<pid_t> openers;

void ReapEndedOpeners() {
  std::erase_if(openers, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

}  // namespace

void OutsideBrowser::StartBrowser(const std::string& link) {
  std::lock_guard lock(openers_mutex);
  ReapEndedOpeners();
  // The link is one argument of the opener; no shell ever reads it.
  std::string program = "xdg-open";
  std::string argument = link;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  const int error = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (error != 0) ThrowErrno(error, "start xdg-open");
  openers.push_back(pid);
}

}  // namespace kova::core
