/*
 * Runs helper programs through posix_spawn with no shell. FindProgram resolves a name against
 * PATH, and SpawnChild starts the program with stdin from /dev/null and stdout and stderr sent to
 * files. WaitChild reaps the child, and RunChild chains these steps and reads both output files
 * back. RunChild always writes to .child.out and .child.err in the child's working folder, so only
 * one RunChild at a time may use a given folder.
 */
#include "testkit/tpm/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace kova::testkit {
namespace {

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::filesystem::path FindProgram(const std::string& program) {
  const char* path = std::getenv("PATH");
  // When PATH is unset, only /usr/bin and /bin are searched.
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::filesystem::path candidate = std::filesystem::path(dir) / program;
    // Empty PATH entries, as in "a::b", are skipped rather than read as the current folder; the
    // first executable match wins.
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

pid_t SpawnChild(const std::vector<std::string>& args, const std::filesystem::path& dir,
                 const std::vector<std::string>& env, const std::filesystem::path& out_file,
                 const std::filesystem::path& err_file) {
  std::filesystem::path program = FindProgram(args.at(0));
  if (program.empty()) throw std::runtime_error(args[0] + " is not installed");
  // The extra entries are placed ahead of the whole inherited environment.
  std::vector<std::string> environment(env);
  for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
  std::vector<char*> argv, envp;
  // These pointers point into `args` and `environment`, which both stay alive until posix_spawn
  // has returned.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With stdin taken from /dev/null, a child that reads input sees end of file at once.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // File actions run in order, so the chdir comes after the opens: relative output paths are
  // resolved from this process's folder, not from `dir`.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = -1;
  // posix_spawn returns the error number rather than setting errno, which is why strerror takes
  // `error`.
  int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + args[0] + ": " + strerror(error));
  return pid;
}

int WaitChild(pid_t pid) {
  int status = 0;
  // A wait interrupted by a signal is retried; any other waitpid failure gives -1.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child ended by a signal also gives -1, the same value as a failed wait.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ChildResult RunChild(const std::vector<std::string>& args, const std::filesystem::path& dir,
                     const std::vector<std::string>& env) {
  std::filesystem::path out = dir / ".child.out", err = dir / ".child.err";
  ChildResult result;
  result.exit_code = WaitChild(SpawnChild(args, dir, env, out, err));
  result.out = Slurp(out);
  result.err = Slurp(err);
  // The output files are removed only after both have been read into the result.
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return result;
}

}  // namespace kova::testkit
