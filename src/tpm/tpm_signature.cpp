/*
 * Decodes TPM wire structures with TpmReader: a TPMT_SIGNATURE completely, and a TPMS_ATTEST only
 * as far as extraData.
 */
#include "tpm/tpm_signature.h"

namespace kova::tpm {
Tpm2Signature Tpm2Signature::Parse(ByteSpan data) {
  TpmReader r(data);
  Tpm2Signature sig;
  sig.sig_alg = r.ReadU16();
  switch (sig.sig_alg) {
    case TPM_ALG_RSASSA:
    case TPM_ALG_RSAPSS:
      sig.hash = r.ReadU16();
      sig.rsa_signature = ToBytes(r.ReadSized());
      break;
    case TPM_ALG_ECDSA:
      sig.hash = r.ReadU16();
      sig.r = ToBytes(r.ReadSized());
      sig.s = ToBytes(r.ReadSized());
      break;
    default:
      throw TpmFormatException("unsupported signature scheme 0x" + Hex4(sig.sig_alg));
  }
  // Bytes left after the scheme's fields throw, so each signature has only one accepted encoding.
  r.RequireEnd("TPMT_SIGNATURE");
  return sig;
}

Tpm2Attest Tpm2Attest::Parse(ByteSpan data) {
  TpmReader r(data);
  Tpm2Attest attest;
  attest.magic = r.ReadU32();
  attest.type = r.ReadU16();
  r.ReadSized();  // qualifiedSigner
  attest.extra_data = ToBytes(r.ReadSized());
  // There is no RequireEnd here, so whatever follows extraData is neither read nor checked.
  return attest;
}

}  // namespace kova::tpm
