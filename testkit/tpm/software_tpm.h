// A software TPM 2.0 for tests: swtpm in socket mode over a Unix socket in a temporary folder.
// The TPM is manufactured (EK certificate and platform certificate in NV, from a private CA
// under the cache folder) once per test run; each SoftwareTpm starts from a fresh copy of that
// pristine state and is shut down cleanly (TPM2_Shutdown) before it is stopped.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kova::testkit {

class SoftwareTpm {
 public:
  // Why a software TPM cannot run here (a program is missing), or nothing.
  static std::optional<std::string> Unavailable();

  SoftwareTpm();
  // With a port other than 0, serves raw commands on 127.0.0.1:`tcp_port` instead of a Unix
  // socket, and its control channel on the next port: the form that a Windows program under
  // Wine reaches through the testkit's tbs.dll.
  explicit SoftwareTpm(std::uint16_t tcp_port);
  ~SoftwareTpm();
  SoftwareTpm(const SoftwareTpm&) = delete;
  SoftwareTpm& operator=(const SoftwareTpm&) = delete;

  // The per-test folder; tool outputs go here.
  const std::filesystem::path& Dir() const { return dir_; }
  std::filesystem::path File(const std::string& name) const { return dir_ / name; }
  std::vector<std::uint8_t> ReadFile(const std::string& name) const;
  void WriteFile(const std::string& name, std::span<const std::uint8_t> data) const;
  // The TCTI string that points tpm2-tools at this TPM.
  std::string Tcti() const;
  // The launcher's KOVA_TPM setting that points it at this TPM.
  std::string DeviceSetting() const { return "socket:" + File("tpm.sock").string(); }
  // PEM of the CA certificate that signed the EK certificate.
  static std::string IssuerCertificatePem();

  // Runs a tpm2-tools program in Dir() against this TPM and returns its standard output; a
  // non-zero exit throws with its standard error.
  std::string Tool(const std::vector<std::string>& args) const;

  // Sends one raw command over the socket and returns the whole answer.
  std::vector<std::uint8_t> Submit(std::span<const std::uint8_t> command) const;

  // The TCP port of the command server (0 for the Unix socket form).
  std::uint16_t TcpPort() const { return tcp_port_; }
  // The DER EK certificate that manufacturing stored in the TPM's NV (RSA 2048, index
  // 0x01C00002).
  std::vector<std::uint8_t> EkCertificate() const;

  // Stops the TPM (an orderly shutdown first) and starts it again over the same state; the
  // persistent objects and NV stay, loaded objects and sessions go.
  void Stop();
  void Start();
  bool Running() const { return pid_ >= 0; }

 private:
  int Connect() const;

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::uint16_t tcp_port_ = 0;
};

}  // namespace kova::testkit

// Skips the current test when swtpm or tpm2-tools are not installed.
#define KOVA_REQUIRE_SOFTWARE_TPM()                               \
  do {                                                            \
    if (auto why = ::kova::testkit::SoftwareTpm::Unavailable()) { \
      GTEST_SKIP() << *why;                                       \
    }                                                             \
  } while (0)
