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

WindowsTpmChip::WindowsTpmChip(std::uint32_t handle, OpenDevice open_device)
    : handle_(handle), open_device_(std::move(open_device)) {}

std::string WindowsTpmChip::Handle(std::uint32_t handle) {
  return "0x" + TpmCommandException::Hex8(handle);
}

std::unique_ptr<PersistentAk> WindowsTpmChip::OpenKey() const {
  if (open_device_) return PersistentAk::Open(open_device_(), handle_);
  return PersistentAk::Open(handle_);
}

namespace {

// What a call on the worker ended with.
template <typename R>
struct Outcome {
  std::optional<R> value;
  std::exception_ptr failure;
};

}  // namespace

template <typename R>
R WindowsTpmChip::OnWorker(std::function<R()> call, const CancelToken& token) {
  token.ThrowIfCancelled();
  // Shared with the worker: a caller that leaves does not take it away from under the call.
  auto done = std::make_shared<Signal<Outcome<R>>>();
  worker_.Post([done, call = std::move(call), token] {
    Outcome<R> outcome;
    try {
      token.ThrowIfCancelled();
      outcome.value.emplace(call());
    } catch (...) {
      outcome.failure = std::current_exception();
    }
    done->Set(std::move(outcome));
  });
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
      // The key (and the TPM context with it) is closed when it goes out of scope.
      std::unique_ptr<PersistentAk> key = OpenKey();
      switch (key->Slot()) {
        case AkSlot::kEmpty:
          return ChipView(ChipState::kNoKey, std::nullopt, "no key at " + Handle(handle_));
        case AkSlot::kOurs:
          return ChipView(ChipState::kOurKey, key->Public(), "the key at " + Handle(handle_));
        case AkSlot::kTaken:
          break;
      }
      return ChipView(ChipState::kOtherKey, std::nullopt,
                      "another program's key at " + Handle(handle_));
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
  std::unique_ptr<PersistentAk> key = OpenKey();
  if (key->Slot() != AkSlot::kOurs || !std::ranges::equal(key->Public(), ak_public)) {
    throw InvalidOperationException("the key at " + Handle(handle_) + " changed since it was read");
  }
  return key->Quote(qualifying_data);
}

}  // namespace kova::tpm
