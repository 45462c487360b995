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
  // The HTTP library's sockets are not close-on-exec: the browser takes none of them.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int error = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) ThrowErrno(error, "start xdg-open");
  openers.push_back(pid);
}

}  // namespace kova::core
