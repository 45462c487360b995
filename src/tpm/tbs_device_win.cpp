#include <windows.h>
// After windows.h.
#include <tbs.h>

#include "tpm/tbs_device.h"
#include "tpm/tpm_errors.h"

namespace kova::tpm {
namespace {

// Not in mingw's tbs.h: the version-two parameters that ask for a TPM 2.0 context.
struct TbsContextParams2 {
  UINT32 version;
  UINT32 flags;
};
constexpr UINT32 kTbsContextVersionTwo = 2;
constexpr UINT32 kIncludeTpm20 = 4;
constexpr TBS_RESULT kTbsTpmNotFound = 0x8028400F;
constexpr TBS_RESULT kTbsServiceDisabled = 0x80284010;

}  // namespace

struct TbsDevice::Native {
  TBS_HCONTEXT context = nullptr;
  bool closed = false;
};

std::unique_ptr<TbsDevice> TbsDevice::Open() {
  TbsContextParams2 params{kTbsContextVersionTwo, kIncludeTpm20};
  auto native = std::make_unique<Native>();
  TBS_RESULT result =
      Tbsi_Context_Create(reinterpret_cast<const TBS_CONTEXT_PARAMS*>(&params), &native->context);
  if (result == kTbsTpmNotFound || result == kTbsServiceDisabled) {
    throw TpmUnavailableException(
        "could not open a TPM context (is there a TPM, and is it enabled in firmware?)");
  }
  if (result != 0) throw TpmCommandException("could not open a TPM context", result);
  return std::unique_ptr<TbsDevice>(new TbsDevice(std::move(native)));
}

TbsDevice::TbsDevice(std::unique_ptr<Native> native) : native_(std::move(native)) {}

TbsDevice::~TbsDevice() { Close(); }

void TbsDevice::Close() noexcept {
  if (native_->closed) return;
  native_->closed = true;
  Tbsip_Context_Close(native_->context);
  native_->context = nullptr;
}

Bytes TbsDevice::Submit(ByteSpan command) {
  if (native_->closed) throw ObjectDisposedException("TbsDevice");
  Bytes answer(kAnswerBuffer);
  UINT32 length = static_cast<UINT32>(answer.size());
  TBS_RESULT result = Tbsip_Submit_Command(
      native_->context, TBS_COMMAND_LOCALITY_ZERO, TBS_COMMAND_PRIORITY_NORMAL, command.data(),
      static_cast<UINT32>(command.size()), answer.data(), &length);
  if (result != 0) throw TpmCommandException("the TPM transport (tbs.dll) failed", result);
  answer.resize(std::min<std::size_t>(length, answer.size()));
  return answer;
}

}  // namespace kova::tpm
