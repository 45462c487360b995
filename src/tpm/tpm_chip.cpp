#include "tpm/tpm_chip.h"

#include <algorithm>
#include <exception>

#include "base/errors.h"
#include "base/signal.h"
#include "tpm/gate_client.h"
#include "tpm/tpm_errors.h"

namespace kova::tpm {

std::string ChipView::AkId() const { return ak_public_ ? AkIdOf(*ak_public_) : std::string(); }

WindowsTpmChip::WindowsTpmChip(std::uint32_t handle) : handle_(handle) {}

WindowsTpmChip::WindowsTpmChip(std::uint32_t handle, OpenDevice open_device,
                               std::function<void()> queued)
    : handle_(handle), open_device_(std::move(open_device)), queued_(std::move(queued)) {}

std::string WindowsTpmChip::Handle(std::uint32_t handle) {
  return "0x" + TpmCommandException::Hex8(handle);
}

WindowsTpmChip::~WindowsTpmChip() {
  std::lock_guard lock(mu_);
  going_ = true;
  if (running_ != nullptr) running_->Abort();
}

void WindowsTpmChip::SetRunning(ITpmDevice* device) {
  std::lock_guard lock(mu_);
  running_ = device;
  if (device != nullptr && going_) device->Abort();
}

bool WindowsTpmChip::Going() {
  std::lock_guard lock(mu_);
  return going_;
}

namespace {

// Lends the call's device to the key, which would own it: the call keeps the device itself, so
// that the device is still there for as long as the chip can reach it.
class LentDevice final : public ITpmDevice {
 public:
  explicit LentDevice(ITpmDevice& device) : device_(device) {}
  Bytes Submit(ByteSpan command) override { return device_.Submit(command); }
  void Abort() noexcept override { device_.Abort(); }

 private:
  ITpmDevice& device_;
};

// What a call on the worker ended with.
template <typename R>
struct Outcome {
  std::optional<R> value;
  std::exception_ptr failure;
};

}  // namespace

// The device of one call, within the chip's reach while it lives.
class WindowsTpmChip::Running {
 public:
  Running(WindowsTpmChip& chip, std::unique_ptr<ITpmDevice> device)
      : chip_(chip), device_(std::move(device)) {
    chip_.SetRunning(device_.get());
  }
  ~Running() { chip_.SetRunning(nullptr); }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  ITpmDevice& Device() { return *device_; }

 private:
  WindowsTpmChip& chip_;
  std::unique_ptr<ITpmDevice> device_;
};

template <typename R>
R WindowsTpmChip::WithKey(const std::function<R(PersistentAk& key)>& use) {
  Running running(*this, open_device_ ? open_device_() : TbsDevice::Open());
  // The key (and the TPM context with it) is closed when it goes out of scope.
  std::unique_ptr<PersistentAk> key =
      PersistentAk::Open(std::make_unique<LentDevice>(running.Device()), handle_);
  return use(*key);
}

template <typename R>
R WindowsTpmChip::OnWorker(std::function<R()> call, const CancelToken& token) {
  token.ThrowIfCancelled();
  // Shared with the worker: a caller that leaves does not take it away from under the call.
  auto done = std::make_shared<Signal<Outcome<R>>>();
  worker_.Post([this, done, call = std::move(call), token] {
    Outcome<R> outcome;
    try {
      token.ThrowIfCancelled();
      if (Going()) throw OperationCancelled();
      outcome.value.emplace(call());
    } catch (...) {
      outcome.failure = std::current_exception();
    }
    done->Set(std::move(outcome));
  });
  if (queued_) queued_();
  const Outcome<R>& outcome = done->Wait(token);
  if (outcome.failure) std::rethrow_exception(outcome.failure);
  return *outcome.value;
}

ChipView WindowsTpmChip::Probe(const CancelToken& token) {
  return OnWorker<ChipView>([this] { return ProbeNow(); }, token);
}

QuoteResult WindowsTpmChip::Quote(ByteSpan ak_public, ByteSpan qualifying_data,
                                  const CancelToken& token) {
  // The worker keeps its own copies: the caller's may be gone before the call is made.
  return OnWorker<QuoteResult>(
      [this, ak = Bytes(ak_public.begin(), ak_public.end()),
       data = Bytes(qualifying_data.begin(), qualifying_data.end())] { return QuoteNow(ak, data); },
      token);
}

ChipView WindowsTpmChip::ProbeNow() noexcept {
  try {
    try {
      return WithKey<ChipView>([this](PersistentAk& key) {
        switch (key.Slot()) {
          case AkSlot::kEmpty:
            return ChipView(ChipState::kNoKey, std::nullopt, "no key at " + Handle(handle_));
          case AkSlot::kOurs:
            return ChipView(ChipState::kOurKey, key.Public(), "the key at " + Handle(handle_));
          case AkSlot::kTaken:
            break;
        }
        return ChipView(ChipState::kOtherKey, std::nullopt,
                        "another program's key at " + Handle(handle_));
      });
    } catch (const TpmUnavailableException& e) {
      return ChipView(ChipState::kNoTpm, std::nullopt,
                      e.Inner() ? e.Message() + ": " + e.Inner()->Message() : e.Message());
    } catch (const std::exception& e) {
      return ChipView(ChipState::kUnreadable, std::nullopt, DescribeException(e));
    }
  } catch (...) {
    // Only building the view itself can get here (out of memory).
    return ChipView(ChipState::kUnreadable, std::nullopt, {});
  }
}

QuoteResult WindowsTpmChip::QuoteNow(ByteSpan ak_public, ByteSpan qualifying_data) {
  return WithKey<QuoteResult>([&](PersistentAk& key) {
    if (key.Slot() != AkSlot::kOurs || !std::ranges::equal(key.Public(), ak_public)) {
      throw InvalidOperationException("the key at " + Handle(handle_) +
                                      " changed since it was read");
    }
    return key.Quote(qualifying_data);
  });
}

}  // namespace kova::tpm
