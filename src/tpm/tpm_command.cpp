/*
 * Frames TPM 2.0 commands and checks their answers. Execute marshals a command, submits it through
 * SubmitCommand, which resends while the TPM reports it could not start it, and splits the answer
 * with ReadAnswer. ReadSignature copies a signature field by field, so the caller gets exactly the
 * bytes read.
 */
#include "tpm/tpm_command.h"

#include <chrono>
#include <thread>

#include "tpm/tpm_constants.h"
#include "tpm/tpm_errors.h"

namespace kova::tpm {

std::string TpmCommandException::Hex8(std::uint32_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(8, '0');
  for (int i = 7; i >= 0; --i, value >>= 4) text[i] = kDigits[value & 0xF];
  return text;
}

Bytes TpmCommand::Marshal() const {
  TpmWriter body(64 + parameters.size());
  for (std::uint32_t handle : handles) body.U32(handle);
  if (!sessions.empty()) {
    // Each session: handle, empty nonce, continueSession, empty hmac.
    body.U32(static_cast<std::uint32_t>(sessions.size() * 9));
    for (std::uint32_t session : sessions) body.U32(session).U16(0).Byte(0x01).U16(0);
  }
  body.Bytes(parameters);
  TpmWriter command(10 + body.Count());
  command.U16(sessions.empty() ? TPM_ST_NO_SESSIONS : TPM_ST_SESSIONS)
      .U32(static_cast<std::uint32_t>(10 + body.Count()))
      .U32(code)
      .Bytes(body.ToBytes());
  return command.ToBytes();
}

std::uint32_t ResponseCodeOf(ByteSpan answer) {
  TpmReader reader(answer);
  reader.ReadU16();
  reader.ReadU32();
  return reader.ReadU32();
}

TpmAnswer ReadAnswer(ByteSpan answer, std::size_t handle_count, bool with_sessions) {
  TpmReader reader(answer);
  reader.ReadU16();  // tag
  std::uint32_t size = reader.ReadU32();
  std::uint32_t code = reader.ReadU32();
  // The code is checked before the size, so a refusal reports the TPM's own code even when its
  // size field is off.
  if (code != 0) throw TpmCommandException("the TPM refused a command", code);
  if (size != answer.size())
    throw TpmCommandException("the TPM response size does not match", size);
  TpmAnswer result;
  for (std::size_t i = 0; i < handle_count; ++i) result.handles.push_back(reader.ReadU32());
  ByteSpan parameters =
      with_sessions ? reader.ReadBytes(reader.ReadU32()) : reader.ReadBytes(reader.Remaining());
  result.parameters = ToBytes(parameters);
  return result;
}

namespace {

constexpr std::uint32_t TPM_RC_YIELDED = 0x908;
constexpr std::uint32_t TPM_RC_TESTING = 0x90A;
constexpr std::uint32_t TPM_RC_RETRY = 0x922;
constexpr int kAttempts = 20;
constexpr auto kPause = std::chrono::milliseconds(20);

bool AsksToResubmit(ByteSpan answer) {
  // An answer shorter than the 10-byte header is returned as is, for ReadAnswer to reject as
  // truncated.
  if (answer.size() < 10) return false;
  std::uint32_t code = ResponseCodeOf(answer);
  return code == TPM_RC_RETRY || code == TPM_RC_YIELDED || code == TPM_RC_TESTING;
}

}  // namespace

Bytes SubmitCommand(ITpmDevice& device, ByteSpan command) {
  Bytes answer = device.Submit(command);
  // At most kAttempts submissions in all, 20 ms apart; if the last answer still asks to resubmit,
  // it is returned and ReadAnswer throws with its code.
  for (int attempt = 1; attempt < kAttempts && AsksToResubmit(answer); ++attempt) {
    // The TPM did not start the command; it expects it again once it is free.
    std::this_thread::sleep_for(kPause);
    answer = device.Submit(command);
  }
  return answer;
}

TpmAnswer Execute(ITpmDevice& device, const TpmCommand& command) {
  Bytes answer = SubmitCommand(device, command.Marshal());
  return ReadAnswer(answer, command.answer_handles, !command.sessions.empty());
}

bool IsHandleError(std::uint32_t response_code) {
  // Bit 7 set and bit 6 clear mark a format-one code; the low six bits 0x0B are the handle error,
  // so 0x18B passes and 0x084 does not.
  return (response_code & 0x80) != 0 && (response_code & 0x40) == 0 &&
         (response_code & 0x3F) == 0x0B;
}

Bytes ReadSignature(TpmReader& reader) {
  std::uint16_t sig_alg = reader.ReadU16();
  TpmWriter kept;
  kept.U16(sig_alg);
  if (sig_alg == TPM_ALG_RSASSA || sig_alg == TPM_ALG_RSAPSS) {
    kept.U16(reader.ReadU16()).Sized(reader.ReadSized());
  } else if (sig_alg == TPM_ALG_ECDSA) {
    kept.U16(reader.ReadU16()).Sized(reader.ReadSized());
    kept.Sized(reader.ReadSized());
  } else {
    throw TpmCommandException("the TPM signed with an unexpected scheme 0x" + Hex4(sig_alg),
                              sig_alg);
  }
  return kept.ToBytes();
}

}  // namespace kova::tpm
