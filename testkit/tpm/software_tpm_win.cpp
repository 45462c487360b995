// Windows has no software TPM for tests: swtpm and tpm2-tools talk over Unix sockets and run as
// POSIX programs. Tests that need one skip themselves through Unavailable().
#include "testkit/tpm/software_tpm.h"

#include <stdexcept>

namespace kova::testkit {
namespace {

[[noreturn]] void NoSoftwareTpm() {
  throw std::logic_error(*SoftwareTpm::Unavailable());
}

}  // namespace

std::optional<std::string> SoftwareTpm::Unavailable() {
  return "the software TPM (swtpm over a Unix socket, tpm2-tools) runs only on POSIX systems";
}

SoftwareTpm::SoftwareTpm() { NoSoftwareTpm(); }
SoftwareTpm::SoftwareTpm(std::uint16_t) { NoSoftwareTpm(); }
SoftwareTpm::~SoftwareTpm() = default;
void SoftwareTpm::Start() { NoSoftwareTpm(); }
void SoftwareTpm::Stop() {}
std::string SoftwareTpm::Tcti() const { NoSoftwareTpm(); }
std::vector<std::uint8_t> SoftwareTpm::EkCertificate() const { NoSoftwareTpm(); }
int SoftwareTpm::Connect() const { NoSoftwareTpm(); }
std::string SoftwareTpm::IssuerCertificatePem() { NoSoftwareTpm(); }
std::vector<std::uint8_t> SoftwareTpm::ReadFile(const std::string&) const { NoSoftwareTpm(); }
void SoftwareTpm::WriteFile(const std::string&, std::span<const std::uint8_t>) const {
  NoSoftwareTpm();
}
std::string SoftwareTpm::Tool(const std::vector<std::string>&) const { NoSoftwareTpm(); }
std::vector<std::uint8_t> SoftwareTpm::Submit(std::span<const std::uint8_t>) const {
  NoSoftwareTpm();
}

}  // namespace kova::testkit
