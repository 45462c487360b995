// Framing of raw TPM 2.0 commands and bounds-checked reading of their answers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "tpm/tbs_device.h"
#include "tpm/tpm_codec.h"

namespace kova::tpm {

inline constexpr std::uint16_t TPM_ST_NO_SESSIONS = 0x8001;
inline constexpr std::uint16_t TPM_ST_SESSIONS = 0x8002;
inline constexpr std::uint32_t TPM_RS_PW = 0x40000009;
inline constexpr std::uint32_t TPM_RH_OWNER = 0x40000001;
inline constexpr std::uint32_t TPM_RH_NULL = 0x40000007;
inline constexpr std::uint32_t TPM_RH_ENDORSEMENT = 0x4000000B;

inline constexpr std::uint32_t TPM_CC_EvictControl = 0x120;
inline constexpr std::uint32_t TPM_CC_CreatePrimary = 0x131;
inline constexpr std::uint32_t TPM_CC_ActivateCredential = 0x147;
inline constexpr std::uint32_t TPM_CC_CertifyCreation = 0x14A;
inline constexpr std::uint32_t TPM_CC_NV_Read = 0x14E;
inline constexpr std::uint32_t TPM_CC_PolicySecret = 0x151;
inline constexpr std::uint32_t TPM_CC_Create = 0x153;
inline constexpr std::uint32_t TPM_CC_Load = 0x157;
inline constexpr std::uint32_t TPM_CC_Quote = 0x158;
inline constexpr std::uint32_t TPM_CC_FlushContext = 0x165;
inline constexpr std::uint32_t TPM_CC_NV_ReadPublic = 0x169;
inline constexpr std::uint32_t TPM_CC_ReadPublic = 0x173;
inline constexpr std::uint32_t TPM_CC_StartAuthSession = 0x176;
inline constexpr std::uint32_t TPM_CC_GetCapability = 0x17A;

// One command: its handles, the sessions that authorise them (each with continueSession and the
// empty password or policy, so only the session handle varies), and its parameters.
struct TpmCommand {
  std::uint32_t code = 0;
  std::vector<std::uint32_t> handles;
  std::vector<std::uint32_t> sessions;  // empty: TPM_ST_NO_SESSIONS
  Bytes parameters;
  std::size_t answer_handles = 0;  // how many handles the answer carries

  Bytes Marshal() const;
};

struct TpmAnswer {
  std::vector<std::uint32_t> handles;
  Bytes parameters;  // without the sessions that may follow them
};

// The response code of an answer, or a TpmFormatException when it is shorter than its header.
std::uint32_t ResponseCodeOf(ByteSpan answer);

// Checks the header and splits the answer; a TPM error or a size that does not match throws
// TpmCommandException, a truncated answer TpmFormatException.
TpmAnswer ReadAnswer(ByteSpan answer, std::size_t handle_count, bool with_sessions);

// Submits a command, submitting it again while the TPM answers that it could not start it yet
// (TPM_RC_RETRY, TPM_RC_YIELDED, TPM_RC_TESTING), a bounded number of times.
Bytes SubmitCommand(ITpmDevice& device, ByteSpan command);

// Marshals, submits and reads the answer.
TpmAnswer Execute(ITpmDevice& device, const TpmCommand& command);

// TPM_RC_HANDLE in the format-one layout, whichever handle it names.
bool IsHandleError(std::uint32_t response_code);

// A TPMT_SIGNATURE read from `reader`, returned as exactly its marshalled bytes. Schemes other
// than RSASSA, RSAPSS and ECDSA throw TpmCommandException.
Bytes ReadSignature(TpmReader& reader);

}  // namespace kova::tpm
