// TPM 2.0 constants by their TCG names.
#pragma once

#include <cstdint>

namespace kova::tpm {

// Algorithm ids are u16 values as they appear in marshalled structures; ReadSignature compares a
// signature's scheme against RSASSA, RSAPSS and ECDSA.
inline constexpr std::uint16_t TPM_ALG_RSA = 0x0001;
inline constexpr std::uint16_t TPM_ALG_SHA1 = 0x0004;
inline constexpr std::uint16_t TPM_ALG_SHA256 = 0x000B;
inline constexpr std::uint16_t TPM_ALG_SHA384 = 0x000C;
inline constexpr std::uint16_t TPM_ALG_SHA512 = 0x000D;
inline constexpr std::uint16_t TPM_ALG_NULL = 0x0010;
inline constexpr std::uint16_t TPM_ALG_RSASSA = 0x0014;
inline constexpr std::uint16_t TPM_ALG_RSAPSS = 0x0016;
inline constexpr std::uint16_t TPM_ALG_ECDSA = 0x0018;
inline constexpr std::uint16_t TPM_ALG_ECC = 0x0023;

inline constexpr std::uint16_t TPM_ECC_NIST_P256 = 0x0003;
inline constexpr std::uint16_t TPM_ECC_NIST_P384 = 0x0004;
inline constexpr std::uint16_t TPM_ECC_NIST_P521 = 0x0005;

// TPM_GENERATED_VALUE is a u32 and the attest tag a u16, matching the widths they are read at.
inline constexpr std::uint32_t TPM_GENERATED_VALUE = 0xFF544347;
inline constexpr std::uint16_t TPM_ST_ATTEST_QUOTE = 0x8018;

}  // namespace kova::tpm
