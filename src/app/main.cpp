// The launcher executable.
#include <ostream>

#include "app/run_launcher.h"
#include "base/crypto/crypto.h"
#include "core/program.h"
#include "core/start_up.h"
#include "tpm/tpm_registration.h"

namespace kova::app {

int RunLauncher(std::vector<std::string> args, std::ostream& out, std::ostream& err) {
  // First of all: which file this launcher is. Only that file is ever started elevated, and a
  // file put in its place later (during the start-time update check, say) is not it.
  const core::StartUp::Image image = core::StartUp::ImageAtStart();
  // Before anything (libcurl included) can start OpenSSL with its defaults, which would read a
  // configuration file.
  InitCrypto();
  core::Program::Services services;
  services.start_up = [image](const std::optional<std::filesystem::path>& pack) {
    return core::StartUp::Run(pack, image);
  };
  services.register_tpm = [] { return tpm::TpmRegistration::RunElevated(); };
  return core::Program::Main(args, services, out, err);
}

}  // namespace kova::app
