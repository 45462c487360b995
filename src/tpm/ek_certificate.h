// Finding the EK certificate and the certificates above it. Best effort throughout: what cannot
// be found or read is left out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "tpm/tbs_device.h"
#include "tpm/tpm_codec.h"

namespace kova::tpm {

inline constexpr std::uint32_t kEkChainIndices[] = {0x01C00100, 0x01C00101};
inline constexpr std::size_t kMaxEkChain = 8;

class EkCertificate {
 public:
  // The blob itself, then each BER value of 256 bytes or more that starts at one of the first
  // 64 offsets.
  static std::vector<Bytes> CertCandidates(ByteSpan blob);
  // The first candidate that loads as an X.509 certificate with an RSA key.
  static bool TryExtractRsaCert(ByteSpan blob, Bytes& certificate, Bytes& modulus);
  // Equal after dropping leading zero bytes (keeping at least one).
  static bool TrimmedEqual(ByteSpan a, ByteSpan b);

  // The store's certificate whose modulus matches the EK's, else the store's first RSA
  // certificate, else the provider's.
  static std::optional<Bytes> PickEkCertificate(
      ByteSpan ek_modulus, const std::vector<Bytes>& store_blobs,
      const std::function<std::optional<Bytes>()>& provider);

  // The platform chain above `ek_cert`, then the TPM's EK-chain NV indices; at most 8, no
  // duplicates.
  static std::vector<Bytes> BuildEkChain(ByteSpan ek_cert, ITpmDevice& device, bool download);
  static std::vector<Bytes> ReadNvEkChain(ITpmDevice& device);
  static std::optional<Bytes> TryReadNvIndex(ITpmDevice& device, std::uint32_t index);
};

// The platform's sources. Windows: the registry's EK certificate store, the Platform Crypto
// Provider and the system chain builder. Elsewhere the TPM's own EK certificate NV index stands
// in for the store, and there is no provider or chain builder.
namespace ek_sources {
std::vector<Bytes> ReadEkCertBlobs(ITpmDevice& device);
// Throws TpmCommandException when the provider does not open.
std::optional<Bytes> ReadProviderEkCertificate();
std::vector<Bytes> PlatformChain(ByteSpan ek_cert, bool download);
}  // namespace ek_sources

}  // namespace kova::tpm
