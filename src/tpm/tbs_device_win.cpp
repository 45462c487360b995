#include <windows.h>
// After windows.h.
#include <delayimp.h>
#include <tbs.h>

#include <algorithm>
#include <cstring>
#include <mutex>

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
constexpr TBS_RESULT kTbsCommandCanceled = 0x8028400D;
constexpr const char* kTransportFailed = "the TPM transport (tbs.dll) failed";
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
TBS_RESULT WINAPI NoCancelCommands(TBS_HCONTEXT) { return kNoTbsDll; }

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
  if (std::strcmp(name, "Tbsip_Cancel_Commands") == 0) {
    return reinterpret_cast<FARPROC>(&NoCancelCommands);
  }
  return nullptr;
}

// A cancel that comes just before the command reaches the service finds nothing to cancel: until
// the command has ended, it is cancelled again at this interval.
constexpr DWORD kCancelAgainEveryMs = 100;

}  // namespace

struct TbsDevice::Native {
  TbsCalls calls;
  std::chrono::milliseconds answer_within{};
  // Counts the time of the running command; when it passes (or at once on Abort) OnLimit cancels
  // the command, and again at kCancelAgainEveryMs until the command has ended.
  PTP_TIMER limit = nullptr;
  // Guards what follows against Abort and OnLimit on other threads.
  std::mutex mu;
  TBS_HCONTEXT context = nullptr;
  bool closed = false;
  bool running = false;  // a command is in the service
  bool aborted = false;
  bool limit_passed = false;

  // Relative to now, in units of 100 ns (negative).
  static FILETIME In(std::chrono::milliseconds time) {
    ULARGE_INTEGER due;
    due.QuadPart = static_cast<ULONGLONG>(-std::max<LONGLONG>(time.count() * 10000, 1));
    return FILETIME{due.LowPart, due.HighPart};
  }

  static VOID CALLBACK OnLimit(PTP_CALLBACK_INSTANCE, PVOID native, PTP_TIMER) {
    auto* device = static_cast<Native*>(native);
    std::lock_guard lock(device->mu);
    if (!device->running) return;
    if (!device->aborted) device->limit_passed = true;
    device->calls.cancel_commands(device->context);
  }
};

TbsDevice::TbsCalls TbsDevice::SystemCalls() {
  TbsCalls calls;
  calls.context_create = [](void** context) {
    TbsContextParams2 params{kTbsContextVersionTwo, kIncludeTpm20};
    return Tbsi_Context_Create(reinterpret_cast<const TBS_CONTEXT_PARAMS*>(&params), context);
  };
  calls.context_close = [](void* context) { return Tbsip_Context_Close(context); };
  calls.submit_command = [](void* context, ByteSpan command, std::uint8_t* answer,
                            std::uint32_t* length) {
    return Tbsip_Submit_Command(context, TBS_COMMAND_LOCALITY_ZERO, TBS_COMMAND_PRIORITY_NORMAL,
                                command.data(), static_cast<UINT32>(command.size()), answer,
                                length);
  };
  calls.cancel_commands = [](void* context) { return Tbsip_Cancel_Commands(context); };
  return calls;
}

std::unique_ptr<TbsDevice> TbsDevice::Open(std::chrono::milliseconds answer_within) {
  return Open(answer_within, SystemCalls());
}

std::unique_ptr<TbsDevice> TbsDevice::Open(std::chrono::milliseconds answer_within,
                                           const TbsCalls& calls) {
  auto native = std::make_unique<Native>();
  native->calls = calls;
  native->answer_within = answer_within;
  TBS_RESULT result = native->calls.context_create(&native->context);
  if (result == kNoTbsDll) {
    throw TpmUnavailableException("this Windows has no TPM Base Services (tbs.dll)");
  }
  if (result == kTbsTpmNotFound || result == kTbsServiceDisabled) {
    throw TpmUnavailableException(
        "could not open a TPM context (is there a TPM, and is it enabled in firmware?)",
        TpmCommandException("Tbsi_Context_Create", result));
  }
  if (result != 0) throw TpmCommandException("could not open a TPM context", result);
  native->limit = CreateThreadpoolTimer(&Native::OnLimit, native.get(), nullptr);
  if (native->limit == nullptr) {
    const DWORD error = GetLastError();
    native->calls.context_close(native->context);
    throw TpmCommandException("could not open a TPM context", error);
  }
  return std::unique_ptr<TbsDevice>(new TbsDevice(std::move(native)));
}

TbsDevice::TbsDevice(std::unique_ptr<Native> native) : native_(std::move(native)) {}

TbsDevice::~TbsDevice() { Close(); }

void TbsDevice::Close() noexcept {
  {
    std::lock_guard lock(native_->mu);
    if (native_->closed) return;
    native_->closed = true;
    native_->running = false;
    native_->calls.context_close(native_->context);
    native_->context = nullptr;
    // Disarmed under the lock: Abort, which arms it, sees the device closed from now on.
    SetThreadpoolTimer(native_->limit, nullptr, 0, 0);
  }
  // A callback under way ends before the timer, and the state it reads, goes.
  WaitForThreadpoolTimerCallbacks(native_->limit, TRUE);
  CloseThreadpoolTimer(native_->limit);
}

void TbsDevice::Abort() noexcept {
  std::lock_guard lock(native_->mu);
  native_->aborted = true;
  if (!native_->running || native_->closed) return;
  FILETIME now = Native::In(std::chrono::milliseconds(0));
  SetThreadpoolTimer(native_->limit, &now, kCancelAgainEveryMs, 0);
}

Bytes TbsDevice::Submit(ByteSpan command) {
  // Everything that can fail is done before the timer is armed.
  Bytes answer(kAnswerBuffer);
  UINT32 length = static_cast<UINT32>(answer.size());
  {
    std::lock_guard lock(native_->mu);
    if (native_->closed) throw ObjectDisposedException("TbsDevice");
    if (native_->aborted) throw TpmCommandException(kAborted, kTbsCommandCanceled);
    native_->running = true;
    native_->limit_passed = false;
    FILETIME due = Native::In(native_->answer_within);
    SetThreadpoolTimer(native_->limit, &due, kCancelAgainEveryMs, 0);
  }
  // Disarmed however the call ends, and no callback is left running when Submit returns.
  struct Disarm {
    Native& native;
    ~Disarm() {
      {
        std::lock_guard lock(native.mu);
        native.running = false;
        SetThreadpoolTimer(native.limit, nullptr, 0, 0);
      }
      WaitForThreadpoolTimerCallbacks(native.limit, TRUE);
    }
  };
  TBS_RESULT result = 0;
  {
    const Disarm disarm{*native_};
    result = native_->calls.submit_command(native_->context, command, answer.data(), &length);
  }
  if (result != 0) {
    std::lock_guard lock(native_->mu);
    if (native_->aborted) throw TpmCommandException(kAborted, result);
    if (native_->limit_passed) {
      throw TpmCommandException(NoAnswerWithin(native_->answer_within), result);
    }
    throw TpmCommandException(kTransportFailed, result);
  }
  answer.resize(std::min<std::size_t>(length, answer.size()));
  return answer;
}

}  // namespace kova::tpm

extern "C" PfnDliHook __pfnDliFailureHook2 = kova::tpm::TbsMissing;
