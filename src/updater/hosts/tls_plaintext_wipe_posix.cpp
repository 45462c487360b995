/*
 * Installs, through libcurl, an OpenSSL context callback that sets SSL_OP_CLEANSE_PLAINTEXT on
 * each connection's context, and fails the connection when the option does not take hold.
 */
#include <curl/curl.h>
#include <openssl/ssl.h>

#include <string>

#include "base/errors.h"
#include "updater/hosts/tls_plaintext_wipe.h"

namespace kova::updater::detail {
namespace {

// SSL_CTX_set_options returns the options now set, so a zero bit means the option did not take
// hold; the connection is then refused rather than made without wiping.
CURLcode AskOpenSslToWipe(CURL*, void* ssl_ctx, void*) {
  const auto options =
      SSL_CTX_set_options(static_cast<SSL_CTX*>(ssl_ctx), SSL_OP_CLEANSE_PLAINTEXT);
  return (options & SSL_OP_CLEANSE_PLAINTEXT) != 0 ? CURLE_OK : CURLE_SSL_CONNECT_ERROR;
}

}  // namespace

void WipeTlsPlaintext(void* easy) {
  // Only OpenSSL's context may be handed to the callback.
  if (!TlsBackendIsOpenSsl()) return;
  const CURLcode code =
      curl_easy_setopt(static_cast<CURL*>(easy), CURLOPT_SSL_CTX_FUNCTION, &AskOpenSslToWipe);
  if (code != CURLE_OK) {
    throw InvalidOperationException(
        std::string("libcurl cannot have OpenSSL wipe what it decrypts: ") +
        curl_easy_strerror(code));
  }
}

}  // namespace kova::updater::detail
