// The transport that carries raw TPM 2.0 commands to the TPM and brings back its answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "tpm/tpm_codec.h"

namespace kova::tpm {

class ITpmDevice {
 public:
  virtual ~ITpmDevice() = default;
  // One marshalled command in, the TPM's whole answer out. Transport failures throw
  // TpmCommandException; the answer itself is not looked at.
  virtual Bytes Submit(ByteSpan command) = 0;
};

// The PC's TPM: TPM Base Services on Windows. Elsewhere the kernel's resource manager
// ("/dev/tpmrm0"), or what the environment variable KOVA_TPM names: a device path, or
// "socket:" and the path of a software TPM's command socket.
class TbsDevice : public ITpmDevice {
 public:
  static constexpr std::size_t kAnswerBuffer = 8192;
  // A TPM answers the launcher's slowest command (an RSA key made on a slow firmware TPM) within
  // seconds; one that has said nothing for two minutes has hung.
  static constexpr std::chrono::milliseconds kAnswerWithin{120000};

  // TpmUnavailableException when there is no TPM to talk to. Elsewhere than on Windows a command
  // whose whole answer has not come within `answer_within` fails as a transport failure; TPM Base
  // Services has no such limit, so on Windows it is not used.
  static std::unique_ptr<TbsDevice> Open(std::chrono::milliseconds answer_within = kAnswerWithin);
  ~TbsDevice() override;
  TbsDevice(const TbsDevice&) = delete;
  TbsDevice& operator=(const TbsDevice&) = delete;

  // ObjectDisposedException naming "TbsDevice" once closed.
  Bytes Submit(ByteSpan command) override;
  // Closes the context; later calls do nothing.
  void Close() noexcept;

 private:
  struct Native;
  explicit TbsDevice(std::unique_ptr<Native> native);
  std::unique_ptr<Native> native_;
};

}  // namespace kova::tpm
