/*
 * Drives tpm2-tools through SoftwareTpm::Tool to make an EK and AKs, quote, certify and activate
 * credentials, reading each result back with ReadFile from files the tools leave in the TPM's
 * folder. Each operation ends by flushing transients, so keys pass from call to call only as saved
 * context files. CreateEk must run first, since CreateAk and ActivateCredential take its context.
 */
#include "testkit/tpm/tpm_tools.h"

#include <stdexcept>

namespace kova::testkit {
namespace {

std::string HexOf(const Bytes& data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  // Two lowercase digits per byte, high nibble first: 0x5A gives "5a".
  for (std::uint8_t b : data) text += {kDigits[b >> 4], kDigits[b & 15]};
  return text;
}

// Without a resource manager every loaded object stays in the TPM's few slots.
void FlushTransients(const SoftwareTpm& tpm) {
  tpm.Tool({"tpm2_flushcontext", "-t"});
  tpm.Tool({"tpm2_flushcontext", "-s"});
}

SignedAttest ReadSigned(const SoftwareTpm& tpm, const std::string& stem) {
  return {tpm.ReadFile(stem + ".attest"), tpm.ReadFile(stem + ".sig")};
}

}  // namespace

ToolKey CreateEk(const SoftwareTpm& tpm) {
  tpm.Tool({"tpm2_createek", "-c", "ek.ctx", "-G", "rsa", "-u", "ek.pub", "-f", "tpmt"});
  FlushTransients(tpm);
  return {"ek.ctx", tpm.ReadFile("ek.pub"), ""};
}

ToolKey CreateAk(const SoftwareTpm& tpm, const ToolKey& ek, const std::string& algorithm,
                 const std::string& hash, const std::string& scheme) {
  // One stem per combination keeps AKs from overwriting each other's files, e.g.
  // "ak-rsa-sha256-rsassa".
  std::string stem = "ak-" + algorithm + "-" + hash + "-" + scheme;
  tpm.Tool({"tpm2_createak", "-C", ek.context, "-c", stem + ".ctx", "-G", algorithm, "-g", hash,
            "-s", scheme, "-u", stem + ".pub", "-f", "tpmt", "-n", stem + ".name"});
  FlushTransients(tpm);
  return {stem + ".ctx", tpm.ReadFile(stem + ".pub"), scheme};
}

SignedAttest Quote(const SoftwareTpm& tpm, const ToolKey& ak, const Bytes& qualifying_data,
                   const std::string& hash) {
  // The PCR selection is fixed; `hash` only picks the signing hash, and the scheme comes from the
  // AK.
  tpm.Tool({"tpm2_quote", "-c", ak.context, "-l", "sha256:0", "-q", HexOf(qualifying_data), "-g",
            hash, "--scheme", ak.scheme, "-m", "quote.attest", "-s", "quote.sig"});
  FlushTransients(tpm);
  return ReadSigned(tpm, "quote");
}

SignedAttest CertifySelf(const SoftwareTpm& tpm, const ToolKey& ak, const std::string& hash) {
  // The AK is both the certified object and the signer.
  tpm.Tool({"tpm2_certify", "-c", ak.context, "-C", ak.context, "-g", hash, "--scheme", ak.scheme,
            "-o", "certify.attest", "-s", "certify.sig"});
  FlushTransients(tpm);
  return ReadSigned(tpm, "certify");
}

Bytes ActivateCredential(const SoftwareTpm& tpm, const ToolKey& ak, const ToolKey& ek,
                         const Bytes& credential, const Bytes& secret) {
  // tpm2-tools' credential file: magic, version 1, then the two TPM2B as sent.
  Bytes file{0xBA, 0xDC, 0xC0, 0xDE, 0, 0, 0, 1};
  file.insert(file.end(), credential.begin(), credential.end());
  file.insert(file.end(), secret.begin(), secret.end());
  tpm.WriteFile("credential.in", file);
  tpm.Tool({"tpm2_startauthsession", "--policy-session", "-S", "session.ctx"});
  // The policy session is satisfied with the endorsement hierarchy's authorization, as the EK's
  // policy needs.
  tpm.Tool({"tpm2_policysecret", "-S", "session.ctx", "-c", "e"});
  try {
    tpm.Tool({"tpm2_activatecredential", "-c", ak.context, "-C", ek.context, "-i", "credential.in",
              "-o", "credential.out", "-P", "session:session.ctx"});
  } catch (const std::exception&) {
    // Flushing on failure too keeps the session and loaded keys from filling slots for later tests
    // before rethrowing.
    FlushTransients(tpm);
    throw;
  }
  FlushTransients(tpm);
  return tpm.ReadFile("credential.out");
}

}  // namespace kova::testkit
