// The elevated registration run ("--register-tpm"): creates the PC's attestation key, registers
// it with the gate and makes it persistent. Its whole result is the exit code (TpmOutcome).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tpm/gate_client.h"
#include "tpm/tpm_attestor.h"

namespace kova::updater::detail {
class CurlSlots;
}

namespace kova::tpm {

// A request to the gate failed below HTTP: network, TLS, no answer in time, an answer too long.
KOVA_DECLARE_EXCEPTION(HttpRequestException, Exception);

// The TPM side of the run; destroying it closes the attestor.
class ITpmAttestorForRegistration {
 public:
  virtual ~ITpmAttestorForRegistration() = default;
  virtual ITpmAttestor& Attestor() = 0;
  virtual void PersistAttestationKey(std::uint32_t handle) = 0;
};

class WindowsRegistrationChip : public ITpmAttestorForRegistration {
 public:
  explicit WindowsRegistrationChip(std::unique_ptr<WindowsTpmAttestor> attestor)
      : attestor_(std::move(attestor)) {}
  ITpmAttestor& Attestor() override { return *attestor_; }
  void PersistAttestationKey(std::uint32_t handle) override {
    attestor_->PersistAttestationKey(handle);
  }

 private:
  std::unique_ptr<WindowsTpmAttestor> attestor_;
};

// How the run reaches the gate.
struct GateConnection {
  std::string base_address;
  std::string ca_file;  // a test's; empty: the build's CA or the system's trust store
  std::chrono::milliseconds client_timeout{20000};
  std::chrono::milliseconds overall_limit{60000};
};

class LauncherGateTransport : public IGateTransport {
 public:
  static constexpr std::size_t kAnswerCap = 16384;

  explicit LauncherGateTransport(const GateConnection& connection);
  ~LauncherGateTransport() override;

  GateResponse PostAsync(std::string_view route, ByteSpan body, CancelToken cancel) override;

 private:
  std::string base_;
  std::string ca_file_;
  std::chrono::milliseconds timeout_;
  std::unique_ptr<updater::detail::CurlSlots> slots_;
};

class TpmRegistration {
 public:
  static constexpr std::uint32_t kBuild = 2;
  static constexpr std::uint32_t kHandle = 0x81010F1C;

  using OpenChipFunction = std::function<std::unique_ptr<ITpmAttestorForRegistration>()>;

  // Over the PC's TPM, with the compiled-in gate.
  static int RunElevated();
  static int RunElevated(bool elevated, const std::string& gate_base_address, std::uint32_t build,
                         std::uint32_t handle, const OpenChipFunction& open_chip);
  static int RunElevated(bool elevated, const GateConnection& gate, std::uint32_t build,
                         std::uint32_t handle, const OpenChipFunction& open_chip);
  // The same over any transport, made once the chip is known to have an EK certificate.
  static int RunElevated(bool elevated, std::uint32_t build, std::uint32_t handle,
                         const OpenChipFunction& open_chip,
                         const std::function<std::unique_ptr<IGateTransport>()>& make_transport,
                         std::chrono::milliseconds overall_limit);

  static std::unique_ptr<ITpmAttestorForRegistration> OpenChip();

  // The exit code for a gate answer: a known 403 reason, 404 (attests nothing), 429 or 5xx
  // (unreachable or busy), or 1.
  static std::uint32_t CodeOfGateAnswer(std::int32_t status,
                                        const std::optional<std::string>& reason);
};

// Whether this process may register the TPM: an elevated token on Windows. Elsewhere there is
// no elevation; the TPM device's own permissions decide.
bool HasRegistrationRights();

}  // namespace kova::tpm
