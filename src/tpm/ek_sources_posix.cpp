#include "tpm/ek_certificate.h"

namespace kova::tpm::ek_sources {
namespace {

// Where the TPM's manufacturer keeps the certificate of the RSA-2048 EK.
constexpr std::uint32_t kRsaEkCertIndex = 0x01C00002;

}  // namespace

std::vector<Bytes> ReadEkCertBlobs(ITpmDevice& device) {
  std::optional<Bytes> blob = EkCertificate::TryReadNvIndex(device, kRsaEkCertIndex);
  if (!blob) return {};
  return {std::move(*blob)};
}

std::optional<Bytes> ReadProviderEkCertificate() { return std::nullopt; }

std::vector<Bytes> PlatformChain(ByteSpan, bool) { return {}; }

}  // namespace kova::tpm::ek_sources
