// What can go wrong when talking to the TPM itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/errors.h"

namespace kova::tpm {

// A transport call or a TPM command failed; the message ends with the code in hex.
class TpmCommandException : public Exception {
 public:
  TpmCommandException(const std::string& what, std::uint32_t code)
      : Exception(what + " (0x" + Hex8(code) + ")"), code_(code) {}
  std::string_view TypeName() const noexcept override { return "TpmCommandException"; }
  std::uint32_t Code() const noexcept { return code_; }

  // Eight lower-case hex digits.
  static std::string Hex8(std::uint32_t value);

 private:
  std::uint32_t code_;
};

// No TPM here, or its transport is switched off or missing; the transport's own answer, when it
// gave one, is kept as the inner failure.
class TpmUnavailableException : public Exception {
 public:
  explicit TpmUnavailableException(std::string message) : Exception(std::move(message)) {}
  TpmUnavailableException(std::string message, const TpmCommandException& inner)
      : Exception(std::move(message)), inner_(std::make_shared<TpmCommandException>(inner)) {}
  std::string_view TypeName() const noexcept override { return "TpmUnavailableException"; }
  const TpmCommandException* Inner() const noexcept { return inner_.get(); }

 private:
  std::shared_ptr<const TpmCommandException> inner_;
};

class TpmOwnerAuthSetException : public Exception {
 public:
  TpmOwnerAuthSetException()
      : Exception("the TPM's owner password is set; the AK cannot be made persistent") {}
  std::string_view TypeName() const noexcept override { return "TpmOwnerAuthSetException"; }
};

class TpmSlotTakenException : public Exception {
 public:
  explicit TpmSlotTakenException(std::uint32_t handle)
      : Exception("the persistent handle 0x" + TpmCommandException::Hex8(handle) +
                  " holds another program's key"),
        handle_(handle) {}
  std::string_view TypeName() const noexcept override { return "TpmSlotTakenException"; }
  std::uint32_t Handle() const noexcept { return handle_; }

 private:
  std::uint32_t handle_;
};

}  // namespace kova::tpm
