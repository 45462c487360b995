// Test-only: the trust roots that accept what the testkit's keys sign.
#pragma once

#include "testkit/release/test_keys.h"
#include "updater/documents/public_key.h"

namespace kova::updater {

// The testkit's release and status keys as the product's trust roots.
inline TrustRoots TestTrust() {
  return TrustRoots(KeyRing({KovaPublicKey::FromSpki(testkit::TestKey::Release().Spki())}),
                    KeyRing({KovaPublicKey::FromSpki(testkit::TestKey::Status().Spki())}));
}

}  // namespace kova::updater
