// Whether the tests run under Wine rather than Windows itself. Wine differs from Windows in a few
// places that the tests cannot show there (its TLS trusts unknown CAs, it keeps no real access
// control lists); such tests skip themselves with KOVA_SKIP_UNDER_WINE and say why.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace kova::testkit {

// Wine's version (e.g. "8.0"), or empty on Windows itself and on every other system.
std::string WineVersion();
inline bool UnderWine() { return !WineVersion().empty(); }

}  // namespace kova::testkit

#define KOVA_SKIP_UNDER_WINE(reason)                                                   \
  do {                                                                                 \
    if (::kova::testkit::UnderWine()) {                                                \
      GTEST_SKIP() << "not under Wine " << ::kova::testkit::WineVersion() << ": " << reason; \
    }                                                                                  \
  } while (false)
