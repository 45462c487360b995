// Starting test helper programs (swtpm, swtpm_setup, tpm2-tools) without a shell.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kova::testkit {

struct ChildResult {
  int exit_code = -1;  // -1 when the child was killed by a signal
  std::string out;
  std::string err;
};

// Looks `program` up on PATH; empty when it is not there.
std::filesystem::path FindProgram(const std::string& program);

// Starts args[0] (looked up on PATH) in `dir` with the current environment plus `env`
// ("NAME=value"), its output going to the two files. Returns its pid.
pid_t SpawnChild(const std::vector<std::string>& args, const std::filesystem::path& dir,
                 const std::vector<std::string>& env, const std::filesystem::path& out_file,
                 const std::filesystem::path& err_file);

// Spawns, waits and collects both outputs.
ChildResult RunChild(const std::vector<std::string>& args, const std::filesystem::path& dir,
                     const std::vector<std::string>& env = {});

// Waits for `pid`; the exit code, or -1 after a signal.
int WaitChild(pid_t pid);

}  // namespace kova::testkit
