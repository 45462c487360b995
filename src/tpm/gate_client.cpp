/*
 * Runs the client side of AK registration. It creates the AK, posts it with the EK certificate and
 * chain, has the TPM release the gate's credential, posts the result back, and checks that the
 * gate names the same AK. ReadOrThrow turns every answer other than 200 into a GateException.
 */
#include "tpm/gate_client.h"

#include "base/crypto/crypto.h"
#include "base/crypto/openssl_util.h"
#include "tpm/gate_json.h"

namespace kova::tpm {
namespace {

// Gives the refusal's reason when its body reads as a GateError. An empty, non-JSON or null body
// gives none.
std::optional<std::string> ReasonIn(const GateResponse& response) {
  try {
    return GateJson::Deserialize<GateError>(response.body).reason;
  } catch (const GateJsonException&) {
    return std::nullopt;
  }
}

}  // namespace

std::string AkIdOf(ByteSpan public_area) { return LowerHex(Sha256Bytes(public_area)); }

template <typename T>
T GateClient::ReadOrThrow(const GateResponse& response, std::string_view step) {
  // Only exactly 200 is read as a result. A 201 still counts as a refusal and gives "register
  // refused: 201".
  if (response.status == 200) return GateJson::Deserialize<T>(response.body);
  std::optional<std::string> reason = ReasonIn(response);
  std::string message = std::string(step) + " refused: " + std::to_string(response.status);
  if (reason) message += " " + *reason;
  throw GateException(response.status, std::move(reason), std::move(message));
}
// Instantiated here because the template's body lives only in this file.
template RegisterResponse GateClient::ReadOrThrow<RegisterResponse>(const GateResponse&,
                                                                    std::string_view);
template ActivateResponse GateClient::ReadOrThrow<ActivateResponse>(const GateResponse&,
                                                                    std::string_view);

std::string GateClient::RegisterAsync(std::uint32_t build, CancelToken cancel) {
  AttestationParameters parameters = tpm_.CreateAttestationKey();
  std::string ak_id = AkIdOf(parameters.public_area);

  RegisterRequest request;
  request.build = build;
  request.ek_cert = tpm_.EkCert();
  std::vector<Bytes> chain = tpm_.EkChain();
  // An empty chain leaves ek_chain unset, so the key is left out of the posted JSON.
  if (!chain.empty()) request.ek_chain = std::move(chain);
  request.ak = parameters.ToAkParams();
  GateResponse registered =
      transport_.PostAsync("/v1/device/register", GateJson::Serialize(request), cancel);
  RegisterResponse challenge = ReadOrThrow<RegisterResponse>(registered, "register");

  SecretBytes activated = tpm_.ActivateCredential(challenge.credential, challenge.secret);
  SecretBytes body = GateJson::SerializeActivate(challenge.id, activated.span());
  // The released secret, and then the body holding its base64, are each wiped right after their
  // last use.
  activated.Wipe();
  GateResponse answer = transport_.PostAsync("/v1/device/activate", body.span(), cancel);
  body.Wipe();
  ActivateResponse confirmed = ReadOrThrow<ActivateResponse>(answer, "activate");
  // The ids are compared as exact strings, so the same id in upper case is refused.
  if (confirmed.ak != ak_id) {
    throw GateException(answer.status, std::nullopt,
                        "the gate named the AK " + confirmed.ak + ", not " + ak_id);
  }
  return ak_id;
}

}  // namespace kova::tpm
