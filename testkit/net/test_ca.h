// A throw-away certificate authority and a server certificate for "localhost" and 127.0.0.1,
// made fresh for every fixture so that no key lives in the source tree.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace kova::testkit {

struct X509Deleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

struct TestCertificates {
  PkeyPtr ca_key;
  X509Ptr ca_cert;
  PkeyPtr server_key;
  X509Ptr server_cert;  // names DNS:localhost and IP:127.0.0.1, signed by ca_cert

  std::string CaPem() const;
  // For servers that read their certificate and key from files.
  std::string ServerCertPem() const;
  std::string ServerKeyPem() const;  // unencrypted PKCS#8
};

// P-256 keys; valid from an hour ago for a day.
TestCertificates MakeTestCertificates();

}  // namespace kova::testkit
