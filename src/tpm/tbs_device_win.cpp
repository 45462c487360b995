#include <windows.h>
// After windows.h.
#include <delayimp.h>
#include <tbs.h>

#include <cstring>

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
// What the stand-ins below answer when tbs.dll could not be loaded: the customer bit is set, so
// no code of the system has this value.
constexpr TBS_RESULT kNoTbsDll = 0xA0284001;

bool IsTbsDll(const char* name) { return name != nullptr && _stricmp(name, "tbs.dll") == 0; }

// tbs.dll is loaded at its first use. When this Windows has none, its functions become these
// stand-ins, which say so in their result, rather than the loader's fault.
TBS_RESULT WINAPI NoContextCreate(const TBS_CONTEXT_PARAMS*, TBS_HCONTEXT* context) {
  if (context != nullptr) *context = nullptr;
  return kNoTbsDll;
}
TBS_RESULT WINAPI NoContextClose(TBS_HCONTEXT) { return kNoTbsDll; }
TBS_RESULT WINAPI NoSubmitCommand(TBS_HCONTEXT, TBS_COMMAND_LOCALITY, TBS_COMMAND_PRIORITY,
                                  const BYTE*, UINT32, BYTE*, UINT32* length) {
  if (length != nullptr) *length = 0;
  return kNoTbsDll;
}

FARPROC WINAPI TbsMissing(unsigned notice, PDelayLoadInfo info) {
  if (info == nullptr || !IsTbsDll(info->szDll)) return nullptr;
  if (notice == dliFailLoadLib) {
    // A module that exports none of tbs.dll's names: each lookup then fails and lands below.
    return reinterpret_cast<FARPROC>(GetModuleHandleW(nullptr));
  }
  if (notice != dliFailGetProc || !info->dlp.fImportByName) return nullptr;
  const char* name = info->dlp.szProcName;
  if (std::strcmp(name, "Tbsi_Context_Create") == 0) {
    return reinterpret_cast<FARPROC>(&NoContextCreate);
  }
  if (std::strcmp(name, "Tbsip_Context_Close") == 0) {
    return reinterpret_cast<FARPROC>(&NoContextClose);
  }
  if (std::strcmp(name, "Tbsip_Submit_Command") == 0) {
    return reinterpret_cast<FARPROC>(&NoSubmitCommand);
  }
  return nullptr;
}

}  // namespace

struct TbsDevice::Native {
  TBS_HCONTEXT context = nullptr;
  bool closed = false;
};

std::unique_ptr<TbsDevice> TbsDevice::Open(std::chrono::milliseconds) {
  TbsContextParams2 params{kTbsContextVersionTwo, kIncludeTpm20};
  auto native = std::make_unique<Native>();
  TBS_RESULT result =
      Tbsi_Context_Create(reinterpret_cast<const TBS_CONTEXT_PARAMS*>(&params), &native->context);
  if (result == kNoTbsDll) {
    throw TpmUnavailableException("this Windows has no TPM Base Services (tbs.dll)");
  }
  if (result == kTbsTpmNotFound || result == kTbsServiceDisabled) {
    throw TpmUnavailableException(
        "could not open a TPM context (is there a TPM, and is it enabled in firmware?)",
        TpmCommandException("Tbsi_Context_Create", result));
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

extern "C" PfnDliHook __pfnDliFailureHook2 = kova::tpm::TbsMissing;
