#include "testkit/tpm/fake_gate.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <nlohmann/json.hpp>

#include "testkit/net/test_ca.h"
#include "testkit/tpm/make_credential.h"

namespace kova::testkit {
namespace {

using Json = nlohmann::json;

std::string Base64(const Bytes& data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(),
                          static_cast<int>(data.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<Bytes> FromBase64(const std::string& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  Bytes out(text.size() / 4 * 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

std::string Hex(const Bytes& data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : data) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

Bytes Sha256(const Bytes& data) {
  Bytes digest(32);
  EVP_Digest(data.data(), data.size(), digest.data(), nullptr, EVP_sha256(), nullptr);
  return digest;
}

ScriptedRoute JsonAnswer(int status, const Json& body) {
  return {.status = status, .headers = {{"Content-Type", "application/json"}}, .body = body.dump()};
}

// The AK the launcher registers: a restricted RSA-2048 signing key (fixedTPM, fixedParent,
// sensitiveDataOrigin, userWithAuth, restricted, sign) with RSASSA-SHA256, no policy.
bool IsLauncherAk(const Bytes& p) {
  auto u16 = [&](std::size_t at) { return p[at] << 8 | p[at + 1]; };
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(p[at]) << 24 | p[at + 1] << 16 | p[at + 2] << 8 | p[at + 3];
  };
  return p.size() == 24 + 256 && u16(0) == 0x0001 && u16(2) == 0x000B && u32(4) == 0x00050072 &&
         u16(8) == 0 && u16(10) == 0x0010 && u16(12) == 0x0014 && u16(14) == 0x000B &&
         u16(16) == 2048 && u32(18) == 0 && u16(22) == 256;
}

}  // namespace

FakeGate::FakeGate(std::string issuer_pem) : issuer_pem_(std::move(issuer_pem)) {
  // A request whose JSON has keys of the wrong type is a bad request, not a crash of the server.
  server_.Respond("/v1/device/register", [this](const RecordedRequest& r) {
    try {
      return Register(r);
    } catch (const Json::exception&) {
      return JsonAnswer(400, {{"error", "bad request"}});
    }
  });
  server_.Respond("/v1/device/activate", [this](const RecordedRequest& r) {
    try {
      return Activate(r);
    } catch (const Json::exception&) {
      return JsonAnswer(400, {{"error", "bad request"}});
    }
  });
}

void FakeGate::Script(const std::string& route, ScriptedRoute answer) {
  std::lock_guard lock(mu_);
  scripted_[route] = std::move(answer);
}

ScriptedRoute FakeGate::Refusal(int status, const std::string& reason) {
  return JsonAnswer(status, {{"error", "refused"}, {"reason", reason}, {"min_build", 0}});
}

std::vector<std::string> FakeGate::Registered() const {
  std::lock_guard lock(mu_);
  return registered_;
}

ScriptedRoute FakeGate::Register(const RecordedRequest& request) {
  {
    std::lock_guard lock(mu_);
    if (auto it = scripted_.find(request.target); it != scripted_.end()) return it->second;
  }
  Json body = Json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("ek_cert") || !body.contains("ak")) {
    return JsonAnswer(400, {{"error", "bad request"}});
  }
  std::optional<Bytes> ek_der = FromBase64(body["ek_cert"].get<std::string>());
  const unsigned char* p = ek_der ? ek_der->data() : nullptr;
  X509Ptr ek(ek_der ? d2i_X509(nullptr, &p, static_cast<long>(ek_der->size())) : nullptr);
  if (!ek) return Refusal(403, "ek-unparseable");

  BIO* bio = BIO_new_mem_buf(issuer_pem_.data(), static_cast<int>(issuer_pem_.size()));
  X509Ptr issuer(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  if (!issuer || X509_verify(ek.get(), X509_get0_pubkey(issuer.get())) != 1) {
    return Refusal(403, "unknown-issuer");
  }
  EVP_PKEY* key = X509_get0_pubkey(ek.get());
  BIGNUM* n = nullptr;
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA || EVP_PKEY_get_bits(key) != 2048 ||
      EVP_PKEY_get_bn_param(key, "n", &n) != 1) {
    return Refusal(403, "ek-not-rsa-2048");
  }
  Bytes modulus(static_cast<std::size_t>(BN_num_bytes(n)));
  BN_bn2bin(n, modulus.data());
  BN_free(n);

  std::optional<Bytes> ak_public = FromBase64(body["ak"].value("public", std::string()));
  if (!ak_public || !IsLauncherAk(*ak_public)) return Refusal(403, "bad-ak");

  Bytes secret(32);
  RAND_bytes(secret.data(), static_cast<int>(secret.size()));
  MadeCredential made = MakeCredential(modulus, 0, Sha256Name(*ak_public), secret);
  std::lock_guard lock(mu_);
  std::string id = "reg-" + std::to_string(++next_id_);
  pending_[id] = {secret, Hex(Sha256(*ak_public))};
  return JsonAnswer(200, {{"id", id},
                          {"credential", Base64(made.credential)},
                          {"secret", Base64(made.secret)},
                          {"expires_in", 300}});
}

ScriptedRoute FakeGate::Activate(const RecordedRequest& request) {
  std::lock_guard lock(mu_);
  if (auto it = scripted_.find(request.target); it != scripted_.end()) return it->second;
  Json body = Json::parse(request.body, nullptr, false);
  if (!body.is_object()) return JsonAnswer(400, {{"error", "bad request"}});
  auto found = pending_.find(body.value("id", std::string()));
  if (found == pending_.end()) return Refusal(403, "unknown-registration");
  std::optional<Bytes> secret = FromBase64(body.value("secret", std::string()));
  Pending pending = found->second;
  pending_.erase(found);
  if (!secret || *secret != pending.secret) return Refusal(403, "activation-failed");
  registered_.push_back(pending.ak_id);
  return JsonAnswer(200, {{"ak", pending.ak_id}});
}

}  // namespace kova::testkit
