#include "base/errors.h"
#include "updater/hosts/tls_plaintext_wipe.h"

namespace kova::updater::detail {

// The Windows build's libcurl runs on Windows' own TLS, so OpenSSL's TLS is left out of it.
void WipeTlsPlaintext(void*) {
  if (TlsBackendIsOpenSsl()) {
    throw InvalidOperationException(
        "libcurl runs on OpenSSL, which this build cannot have wipe what it decrypts");
  }
}

}  // namespace kova::updater::detail
