// The launcher executable.
#include <ostream>

#include "app/run_launcher.h"
#include "base/crypto/crypto.h"
#include "core/program.h"
#include "core/start_up.h"
#include "tpm/tpm_registration.h"

namespace kova::app {

int RunLauncher(std::vector<std::string> args, std::ostream& out, std::ostream& err) {
  // Before anything (libcurl included) can start OpenSSL with its defaults, which would read a
  // configuration file.
  InitCrypto();
  core::Program::Services services;
  services.start_up = &core::StartUp::Run;
  services.register_tpm = [] { return tpm::TpmRegistration::RunElevated(); };
  return core::Program::Main(args, services, out, err);
}

}  // namespace kova::app
