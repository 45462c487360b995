// The launcher's view of the PC's TPM: one look at the persistent attestation key, and quotes
// with it. Every probe and every quote opens the TPM afresh and closes it again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/cancel.h"
#include "base/thread_pool.h"
#include "tpm/tbs_device.h"
#include "tpm/tpm_attestor.h"
#include "tpm/tpm_codec.h"

namespace kova::tpm {

// What a probe found at the persistent AK handle.
enum class ChipState {
  kNoTpm = 0,       // no usable TPM (no TPM Base Services, no TPM, no device)
  kNoKey = 1,       // the handle is empty
  kOurKey = 2,      // the handle holds an AK of the launcher's template
  kOtherKey = 3,    // the handle holds another program's key
  kUnreadable = 4,  // the TPM could not be read for any other reason
};

class ChipView {
 public:
  // `ak_public` only with kOurKey.
  ChipView(ChipState state, std::optional<Bytes> ak_public, std::string detail)
      : state_(state), ak_public_(std::move(ak_public)), detail_(std::move(detail)) {}

  ChipState State() const noexcept { return state_; }
  // The AK's TPMT_PUBLIC as the TPM returned it.
  const std::optional<Bytes>& AkPublic() const noexcept { return ak_public_; }
  // A short English text for the log saying what was found.
  const std::string& Detail() const noexcept { return detail_; }
  // Lower-case hex SHA-256 of AkPublic; "" without one.
  std::string AkId() const;

 private:
  ChipState state_;
  std::optional<Bytes> ak_public_;
  std::string detail_;
};

// Both calls throw OperationCancelled once `token` is cancelled before their answer has come.
class ITpmChip {
 public:
  virtual ~ITpmChip() = default;
  // Throws nothing else: the other failures are the kNoTpm and kUnreadable views.
  virtual ChipView Probe(const CancelToken& token) = 0;
  // A quote over `qualifying_data` by the key at the handle. Throws InvalidOperationException
  // when that key is no longer the one whose public area is given.
  virtual QuoteResult Quote(ByteSpan ak_public, ByteSpan qualifying_data,
                            const CancelToken& token) = 0;
};

// The PC's TPM (TPM Base Services on Windows, the kernel's device or a configured software TPM
// elsewhere) at one persistent handle.
//
// A TPM that does not answer must not hold a game session's kill or end, nor the launcher's exit,
// and the TPM takes one command at a time: the probes and quotes run on a worker of the chip's
// own, in the order they were asked. A caller whose token is cancelled returns at once and leaves
// its call to end on the worker (by its answer or the device's own time limit); a later call waits
// behind it, and a call whose caller has left before it began is not made at all. When the chip
// goes, the call its worker is making is ended (the device's Abort) and no other is made.
class WindowsTpmChip final : public ITpmChip {
 public:
  // The handle every user in the launcher builds the chip with.
  static constexpr std::uint32_t kAkHandle = 0x81010F1C;

  using OpenDevice = std::function<std::unique_ptr<ITpmDevice>()>;

  explicit WindowsTpmChip(std::uint32_t handle = kAkHandle);
  // Over devices that `open_device` makes, one per call (tests). `queued`, when given, is called
  // on the caller's thread once its call is queued for the worker.
  WindowsTpmChip(std::uint32_t handle, OpenDevice open_device,
                 std::function<void()> queued = nullptr);
  // Ends the call the worker is making, if any, and waits for the worker to leave it.
  ~WindowsTpmChip() override;

  ChipView Probe(const CancelToken& token) override;
  QuoteResult Quote(ByteSpan ak_public, ByteSpan qualifying_data,
                    const CancelToken& token) override;

  // "0x" and eight lower-case hex digits.
  static std::string Handle(std::uint32_t handle);

 private:
  class Running;
  // Opens the TPM and reads the key at the handle for `use`; the device stays within the chip's
  // reach until `use` is over.
  template <typename R>
  R WithKey(const std::function<R(PersistentAk& key)>& use);
  // The device of the call being made, or none; a device set once the chip is going is aborted.
  void SetRunning(ITpmDevice* device);
  bool Going();
  ChipView ProbeNow() noexcept;
  QuoteResult QuoteNow(ByteSpan ak_public, ByteSpan qualifying_data);
  // Runs `call` on the worker and waits for its result until `token` is cancelled.
  template <typename R>
  R OnWorker(std::function<R()> call, const CancelToken& token);

  const std::uint32_t handle_;
  const OpenDevice open_device_;
  const std::function<void()> queued_;
  std::mutex mu_;
  ITpmDevice* running_ = nullptr;  // guarded by mu_
  bool going_ = false;             // guarded by mu_
  ThreadPool worker_{1};           // last: it stops before what its calls use goes
};

}  // namespace kova::tpm
