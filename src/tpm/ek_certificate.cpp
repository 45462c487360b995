/*
 * Finds the RSA endorsement key certificate and its issuing chain. PickEkCertificate cuts each
 * store blob into candidate DER certificates and prefers one whose RSA modulus matches the key's,
 * ignoring leading zeros. Failing a match, it takes the first RSA certificate found, and only then
 * asks a provider. BuildEkChain merges the platform sources with certificates read from the TPM's
 * NV indices. Each index's size comes from NV_ReadPublic, and its data from 512-byte NV_Read
 * chunks.
 */
#include "tpm/ek_certificate.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>

#include "base/crypto/openssl_util.h"
#include "tpm/der_certs.h"
#include "tpm/tpm_command.h"
#include "tpm/tpm_errors.h"

namespace kova::tpm {
namespace {

// Only candidate starts within the first 64 bytes of a blob are tried, pieces under 256 bytes are
// not taken as certificates, and NV data above 16384 bytes is refused.
constexpr std::size_t kScanOffsets = 64;
constexpr std::size_t kMinCertLength = 256;
constexpr std::size_t kMaxNvData = 16384;
constexpr std::size_t kNvChunk = 512;

struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr LoadCertificate(ByteSpan der) {
  const unsigned char* p = der.data();
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// Sizes the buffer with a first i2d_X509 call, then writes it; the second call advances the copy
// p, not der.
Bytes DerOf(X509* cert) {
  int length = i2d_X509(cert, nullptr);
  if (length <= 0) return {};
  Bytes der(static_cast<std::size_t>(length));
  unsigned char* p = der.data();
  i2d_X509(cert, &p);
  return der;
}

// The whole length of the BER value at data[0] (definite lengths only), or 0.
std::size_t BerLength(ByteSpan data) {
  // Looser than DerCerts::EncodedLength: non-minimal long forms are accepted, e.g. 0x30 0x81 0x05
  // followed by five bytes gives 8.
  if (data.size() < 2) return 0;
  std::size_t header = 2;
  std::size_t length = data[1];
  if (length & 0x80) {
    std::size_t octets = length & 0x7F;
    if (octets == 0 || octets > 4 || data.size() < 2 + octets) return 0;
    length = 0;
    for (std::size_t i = 0; i < octets; ++i) length = length << 8 | data[2 + i];
    header += octets;
  }
  if (length > data.size() - header) return 0;
  return header + length;
}

ByteSpan Trim(ByteSpan data) {
  std::size_t skip = 0;
  while (skip + 1 < data.size() && data[skip] == 0) ++skip;
  return data.subspan(skip);
}

std::optional<Bytes> TryNvReadChunk(ITpmDevice& device, std::uint32_t index, std::uint16_t size,
                                    std::uint16_t offset) {
  TpmCommand read{
      TPM_CC_NV_Read, {index, index}, {TPM_RS_PW}, TpmWriter().U16(size).U16(offset).ToBytes()};
  TpmAnswer answer = Execute(device, read);
  TpmReader reader(answer.parameters);
  // Exceptions from Execute or the reader are not caught here; TryReadNvIndex catches the TPM
  // command and format ones.
  return ToBytes(reader.ReadSized());
}

}  // namespace

std::vector<Bytes> EkCertificate::CertCandidates(ByteSpan blob) {
  std::vector<Bytes> candidates;
  if (blob.empty()) return candidates;
  // The whole blob is the first candidate; the others start at a 0x30 byte in the scanned prefix,
  // and min keeps offset below size - 1 so BerLength sees two bytes.
  candidates.push_back(ToBytes(blob));
  for (std::size_t offset = 0; offset < std::min(kScanOffsets, blob.size() - 1); ++offset) {
    if (blob[offset] != 0x30) continue;
    std::size_t length = BerLength(blob.subspan(offset));
    if (length >= kMinCertLength) candidates.push_back(ToBytes(blob.subspan(offset, length)));
  }
  return candidates;
}

bool EkCertificate::TryExtractRsaCert(ByteSpan blob, Bytes& certificate, Bytes& modulus) {
  certificate.clear();
  modulus.clear();
  for (const Bytes& candidate : CertCandidates(blob)) {
    X509Ptr cert = LoadCertificate(candidate);
    if (!cert) continue;
    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) continue;
    BIGNUM* n = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) != 1) continue;
    OpenSslPtr<BIGNUM> owned(n);
    modulus.resize(static_cast<std::size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, modulus.data());
    certificate = DerOf(cert.get());
    return true;
  }
  ERR_clear_error();
  return false;
}

bool EkCertificate::TrimmedEqual(ByteSpan a, ByteSpan b) {
  ByteSpan x = Trim(a), y = Trim(b);
  return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

std::optional<Bytes> EkCertificate::PickEkCertificate(
    ByteSpan ek_modulus, const std::vector<Bytes>& store_blobs,
    const std::function<std::optional<Bytes>()>& provider) {
  std::optional<Bytes> fallback;
  Bytes certificate, modulus;
  for (const Bytes& blob : store_blobs) {
    if (!TryExtractRsaCert(blob, certificate, modulus)) continue;
    // An empty ek_modulus never matches, so the first RSA certificate is returned through
    // fallback.
    if (!ek_modulus.empty() && TrimmedEqual(ek_modulus, modulus)) return certificate;
    if (!fallback) fallback = certificate;
  }
  if (fallback) return fallback;
  // The provider is called only when no store blob held an RSA certificate.
  std::optional<Bytes> blob = provider();
  if (blob && TryExtractRsaCert(*blob, certificate, modulus)) return certificate;
  return std::nullopt;
}

std::vector<Bytes> EkCertificate::BuildEkChain(ByteSpan ek_cert, ITpmDevice& device,
                                               bool download) {
  std::vector<Bytes> chain;
  auto add = [&chain](Bytes cert) {
    // Certificates beyond kMaxEkChain and exact duplicates are dropped; platform certificates are
    // added first, so they win the slots.
    if (chain.size() >= kMaxEkChain) return;
    if (std::find(chain.begin(), chain.end(), cert) == chain.end())
      chain.push_back(std::move(cert));
  };
  try {
    for (Bytes& cert : ek_sources::PlatformChain(ek_cert, download)) add(std::move(cert));
  } catch (const std::exception&) {
    // Best effort: what was added stays.
  }
  try {
    for (Bytes& cert : ReadNvEkChain(device)) add(std::move(cert));
  } catch (const std::exception&) {
  }
  return chain;
}

std::vector<Bytes> EkCertificate::ReadNvEkChain(ITpmDevice& device) {
  Bytes buffer;
  for (std::uint32_t index : kEkChainIndices) {
    // Indices are concatenated in order, so a certificate split across two indices is rejoined
    // before scanning.
    if (std::optional<Bytes> contents = TryReadNvIndex(device, index)) {
      buffer.insert(buffer.end(), contents->begin(), contents->end());
    }
  }
  std::vector<Bytes> certificates;
  for (const Bytes& piece : DerCerts::SplitTopLevelSequences(buffer, kMinCertLength)) {
    if (X509Ptr cert = LoadCertificate(piece)) certificates.push_back(DerOf(cert.get()));
  }
  ERR_clear_error();
  return certificates;
}

std::optional<Bytes> EkCertificate::TryReadNvIndex(ITpmDevice& device, std::uint32_t index) {
  try {
    TpmAnswer answer = Execute(device, {TPM_CC_NV_ReadPublic, {index}, {}, {}});
    TpmReader outer(answer.parameters);
    TpmReader nv_public(outer.ReadSized());
    nv_public.ReadU32();    // nvIndex
    nv_public.ReadU16();    // nameAlg
    nv_public.ReadU32();    // attributes
    nv_public.ReadSized();  // authPolicy
    std::size_t data_size = nv_public.ReadU16();
    if (data_size == 0 || data_size > kMaxNvData) return std::nullopt;

    Bytes contents;
    contents.reserve(data_size);
    while (contents.size() < data_size) {
      std::size_t remaining = data_size - contents.size();
      std::size_t want = std::min(kNvChunk, remaining);
      std::optional<Bytes> piece = TryNvReadChunk(device, index, static_cast<std::uint16_t>(want),
                                                  static_cast<std::uint16_t>(contents.size()));
      // An empty reply would loop forever and an oversized one would overrun dataSize, so either
      // abandons the index.
      if (!piece || piece->empty() || piece->size() > remaining) return std::nullopt;
      contents.insert(contents.end(), piece->begin(), piece->end());
    }
    return contents;
  } catch (const TpmCommandException&) {
    return std::nullopt;
  } catch (const TpmFormatException&) {
    return std::nullopt;
  }
}

}  // namespace kova::tpm
