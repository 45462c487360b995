// The transport that carries raw TPM 2.0 commands to the TPM and brings back its answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tpm/tpm_codec.h"

namespace kova::tpm {

class ITpmDevice {
 public:
  virtual ~ITpmDevice() = default;
  // One marshalled command in, the TPM's whole answer out. Transport failures throw
  // TpmCommandException; the answer itself is not looked at.
  virtual Bytes Submit(ByteSpan command) = 0;
  // Safe from any thread while the device lives: ends the command running now, if any, and every
  // later one at once, each as a transport failure. A device whose commands cannot hang leaves
  // this as it is.
  virtual void Abort() noexcept {}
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
  // What a command fails with when it has no answer within `limit` ("the TPM did not answer
  // within 2 s", or "... 200 ms"), and when the device is aborted.
  static std::string NoAnswerWithin(std::chrono::milliseconds limit);
  static constexpr const char* kAborted = "the TPM command was cancelled";

  // TpmUnavailableException when there is no TPM to talk to. A command whose whole answer has not
  // come within `answer_within` fails as a transport failure (on Windows, TPM Base Services
  // cancels it).
  static std::unique_ptr<TbsDevice> Open(std::chrono::milliseconds answer_within = kAnswerWithin);
#ifdef _WIN32
  // The calls of TPM Base Services that the device makes, contexts as void* and results as their
  // codes: tbs.dll's own (SystemCalls), or in tests a model of the service.
  struct TbsCalls {
    // A TPM 2.0 context.
    std::function<std::uint32_t(void** context)> context_create;
    std::function<std::uint32_t(void* context)> context_close;
    // Locality zero, normal priority; `*length` is the answer's room before and its size after.
    std::function<std::uint32_t(void* context, ByteSpan command, std::uint8_t* answer,
                                std::uint32_t* length)>
        submit_command;
    // From another thread: ends the context's commands that are running.
    std::function<std::uint32_t(void* context)> cancel_commands;
  };
  static TbsCalls SystemCalls();
  static std::unique_ptr<TbsDevice> Open(std::chrono::milliseconds answer_within,
                                         const TbsCalls& calls);
#endif
  ~TbsDevice() override;
  TbsDevice(const TbsDevice&) = delete;
  TbsDevice& operator=(const TbsDevice&) = delete;

  // ObjectDisposedException naming "TbsDevice" once closed.
  Bytes Submit(ByteSpan command) override;
  void Abort() noexcept override;
  // Closes the context; later calls do nothing. Not while Submit runs on another thread: only
  // the destructor calls it, once the chip that owns the device has ended every command.
  void Close() noexcept;

 private:
  struct Native;
  explicit TbsDevice(std::unique_ptr<Native> native);

  std::unique_ptr<Native> native_;
};

}  // namespace kova::tpm
