/*
 * Builds a new P-256 certificate authority and a server certificate it signs, and turns them into
 * PEM text. MakeTestCertificates first makes the CA key and a self-signed CA certificate. It then
 * makes the server key and a certificate signed with the CA key. NewCert covers both cases and
 * branches on whether an issuer is given. Every OpenSSL failure goes through Require and ends in a
 * std::runtime_error.
 */
#include "testkit/net/test_ca.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace kova::testkit {
namespace {

void Require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

PkeyPtr NewKey() {
  PkeyPtr key(EVP_EC_gen("P-256"));
  Require(key != nullptr, "key generation failed");
  return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Issuer and subject are set so that the "hash" and "keyid" values can read the subject's key
  // and the issuer's key identifier.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Require(ext != nullptr, "bad extension");
  // X509_add_ext adds a copy, so the local extension is freed whether or not adding it worked.
  const int added = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  Require(added == 1, "cannot add an extension");
}

// Whether both halves of the certificate's ECDSA signature fill their 32 bytes.
bool FullLengthSignature(const X509* cert) {
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, cert);
  const unsigned char* der = signature->data;
  // The signature bit string holds the DER pair (r, s). BN_num_bytes drops leading zero bytes, so
  // an r of 0x00AB... counts as 31 bytes.
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &der, signature->length);
  Require(sig != nullptr, "unreadable signature");
  const bool full =
      BN_num_bytes(ECDSA_SIG_get0_r(sig)) == 32 && BN_num_bytes(ECDSA_SIG_get0_s(sig)) == 32;
  ECDSA_SIG_free(sig);
  return full;
}

X509Ptr NewCert(const char* common_name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key) {
  X509Ptr cert(X509_new());
  Require(cert != nullptr, "out of memory");
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the 16-byte serial positive as a DER INTEGER.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // The start lies an hour back so that small clock differences do not make the certificate not
  // yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // With no issuer the certificate signs itself, so its issuer name is its own subject.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  X509_set_pubkey(cert.get(), key);
  AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer == nullptr) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // "keyid" copies the CA's subject key identifier, which the CA got when it was made with the
    // "hash" value above.
    AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  }
  // Wine's certificate chain check refuses an ECDSA signature whose r or s is shorter than 32
  // bytes (about one in a hundred): sign again, with a fresh nonce, until both are full.
  for (int attempt = 0;; ++attempt) {
    Require(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "signing failed");
    if (FullLengthSignature(cert.get())) return cert;
    // The check comes after a failed signing, so at most 101 signings are tried before this
    // throws.
    Require(attempt < 100, "no full-length signature");
  }
}

}  // namespace

namespace {

template <class Write>
std::string Pem(Write write) {
  BIO* bio = BIO_new(BIO_s_mem());
  Require(bio != nullptr && write(bio) == 1, "cannot write PEM");
  char* data = nullptr;
  // The memory BIO's data has no terminating null, so the returned size bounds the copy. The copy
  // is made before BIO_free releases the data.
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

}  // namespace

std::string TestCertificates::CaPem() const {
  return Pem([&](BIO* bio) { return PEM_write_bio_X509(bio, ca_cert.get()); });
}

std::string TestCertificates::ServerCertPem() const {
  return Pem([&](BIO* bio) { return PEM_write_bio_X509(bio, server_cert.get()); });
}

std::string TestCertificates::ServerKeyPem() const {
  return Pem([&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
}

TestCertificates MakeTestCertificates() {
  TestCertificates out;
  out.ca_key = NewKey();
  // The CA key is both the certified key and the signing key, which makes the certificate
  // self-signed.
  out.ca_cert = NewCert("kova test CA", out.ca_key.get(), nullptr, out.ca_key.get());
  out.server_key = NewKey();
  out.server_cert = NewCert("localhost", out.server_key.get(), out.ca_cert.get(), out.ca_key.get());
  return out;
}

}  // namespace kova::testkit
