// Test-only: a TPM chip whose view is set by the test and whose quotes are junk (or a failure),
// with a hook that runs inside each quote.
#pragma once

#include <functional>
#include <vector>

#include "base/errors.h"
#include "tpm/tpm_chip.h"

namespace kova::testkit {

class FakeChip : public tpm::ITpmChip {
 public:
  tpm::ChipView Probe(const CancelToken& token) override {
    token.ThrowIfCancelled();
    return view;
  }
  tpm::QuoteResult Quote(tpm::ByteSpan, tpm::ByteSpan, const CancelToken& token) override {
    token.ThrowIfCancelled();
    ++quotes;
    if (during_quote) during_quote();
    if (fail) throw InvalidOperationException("the key at 0x81010f1c changed since it was read");
    return {std::vector<std::uint8_t>{1, 2, 3}, std::vector<std::uint8_t>{4, 5, 6}};
  }

  tpm::ChipView view{tpm::ChipState::kOurKey, std::vector<std::uint8_t>(24, 7),
                     "the key at 0x81010f1c"};
  bool fail = false;
  int quotes = 0;
  std::function<void()> during_quote;
};

}  // namespace kova::testkit
