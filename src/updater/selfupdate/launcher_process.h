// The launcher's own process starter: CreateProcessW on Windows, posix_spawn with a pidfd on
// Linux. The started launcher is independent of the one that started it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "base/errors.h"
#include "updater/selfupdate/exe_starter.h"

namespace kova::updater {

// A process call the system refused. The message names the call and the path
// ("CreateProcessW C:\Games\Telvora.exe"); the code is GetLastError() or errno.
class ProcessCallException : public Win32Exception {
 public:
  ProcessCallException(std::string message, long native_code)
      : Win32Exception(std::move(message), native_code) {}
};

class SelfUpdateExeStarter final : public IExeStarter {
 public:
  // The path is made full; the command line is that path alone (quoted on Windows).
  std::unique_ptr<IStartedExe> Start(const std::filesystem::path& exe) override;
};

// The wait time in milliseconds for WaitForSingleObject: 0..4,294,967,294 (one below INFINITE),
// a negative span giving 0.
std::uint32_t WaitMilliseconds(Duration timeout);

}  // namespace kova::updater
