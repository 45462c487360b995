/*
 * Acts as a device-attestation gate over TLS for tests. Registration turns an EK certificate and
 * an AK into a credential challenge, and activation checks the returned secret and then remembers
 * the AK. A ticket request may carry a TPM quote over a one-use nonce, and that quote must verify
 * against a remembered AK; the outcome and heartbeat routes answer from the stored tickets or with
 * fresh nonces. Each route first looks in `scripted_`, so Script can replace any answer and
 * Unscript restores it. The gate state is guarded by `mu_`, and the getters return copies.
 */
#include "testkit/tpm/fake_gate.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "testkit/net/test_ca.h"
#include "testkit/tpm/make_credential.h"

namespace kova::testkit {
namespace {

using Json = nlohmann::json;

// EVP_EncodeBlock writes 4 characters for each started 3-byte group, plus a NUL. Five bytes
// therefore need 4*((5+2)/3)+1 = 9 characters, and the string is trimmed to the 8 that were
// returned.
std::string Base64(const Bytes& data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(),
                          static_cast<int>(data.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// EVP_DecodeBlock counts '=' padding as zero bytes, so they are subtracted afterwards: 4
// characters ending in one '=' decode to 3 bytes, which are trimmed to 2. Text whose length is not
// a multiple of 4 is refused, and empty text gives no bytes.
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

// Writes two lowercase digits per byte, high nibble first; AK ids and tickets are written this
// way.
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
  // Both readers are big-endian. The size test comes first in the && chain, so none of the later
  // reads can index past the end.
  auto u16 = [&](std::size_t at) { return p[at] << 8 | p[at + 1]; };
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(p[at]) << 24 | p[at + 1] << 16 | p[at + 2] << 8 | p[at + 3];
  };
  return p.size() == 24 + 256 && u16(0) == 0x0001 && u16(2) == 0x000B && u32(4) == 0x00050072 &&
         u16(8) == 0 && u16(10) == 0x0010 && u16(12) == 0x0014 && u16(14) == 0x000B &&
         u16(16) == 2048 && u32(18) == 0 && u16(22) == 256;
}

// Reads one gate request body; a body that is not a JSON object is a bad request.
template <typename F>
std::function<ScriptedRoute(const RecordedRequest&)> Guarded(F f) {
  // A JSON exception, such as from get on a value of the wrong type or from at on a missing key,
  // becomes a 400 answer. The ask is not recorded when this happens.
  return [f](const RecordedRequest& r) {
    try {
      return f(r);
    } catch (const Json::exception&) {
      return JsonAnswer(400, {{"error", "bad request"}});
    }
  };
}

// The `.at` calls throw std::out_of_range on short input, which CheckQuote reports as a truncated
// quote.
std::uint16_t U16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b.at(at) << 8 | b.at(at + 1));
}

}  // namespace

FakeGate::FakeGate(std::string issuer_pem, std::uint16_t port)
    : issuer_pem_(std::move(issuer_pem)), server_(ScriptedServer::Mode::kTls, port) {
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
  server_.Respond("/v1/ticket/nonce",
                  Guarded([this](const RecordedRequest& r) { return Nonce(r); }));
  server_.Respond("/v1/ticket", Guarded([this](const RecordedRequest& r) { return Ticket(r); }));
  server_.Respond("/v1/ticket/outcome",
                  Guarded([this](const RecordedRequest& r) { return Outcome(r); }));
  server_.Respond("/v1/heartbeat/nonce",
                  Guarded([this](const RecordedRequest& r) { return HeartbeatNonce(r); }));
}

void FakeGate::Unscript(const std::string& route) {
  std::lock_guard lock(mu_);
  scripted_.erase(route);
}

// The scripted answer is copied out under the lock, so the caller can use it after the lock is
// released.
std::optional<ScriptedRoute> FakeGate::Scripted(const std::string& target) {
  std::lock_guard lock(mu_);
  if (auto it = scripted_.find(target); it != scripted_.end()) return it->second;
  return std::nullopt;
}

// Adds an AK under the same id Activate would give it, so a test can skip registering it.
void FakeGate::Know(const Bytes& ak_public) {
  std::lock_guard lock(mu_);
  known_aks_[Hex(Sha256(ak_public))] = ak_public;
}

// Counts the server's recorded requests rather than gate state, so scripted answers and bad
// requests are counted as well.
std::size_t FakeGate::RequestsTo(const std::string& target) const {
  std::size_t count = 0;
  for (const RecordedRequest& r : server_.Requests()) count += r.target == target ? 1 : 0;
  return count;
}

void FakeGate::SetTicketLife(std::optional<int> seconds) {
  std::lock_guard lock(mu_);
  ticket_life_ = seconds;
}

void FakeGate::SetOutcome(const std::string& state) {
  std::lock_guard lock(mu_);
  outcome_ = state;
}

std::vector<FakeGate::TicketAsk> FakeGate::TicketAsks() const {
  std::lock_guard lock(mu_);
  return asks_;
}

std::vector<std::string> FakeGate::HeartbeatNonces() const {
  std::lock_guard lock(mu_);
  return heartbeat_nonces_;
}

// Hashes the label, NUL, nonce, NUL, account, NUL and then the build as 4 big-endian bytes; build
// 258 adds 00 00 01 02. The quote's qualifying data must equal this digest.
Bytes FakeGate::TicketData(const Bytes& nonce, const std::string& account, std::uint32_t build) {
  std::string label = "kova-gate ticket v1";
  Bytes pre(label.begin(), label.end());
  pre.push_back(0);
  pre.insert(pre.end(), nonce.begin(), nonce.end());
  pre.push_back(0);
  pre.insert(pre.end(), account.begin(), account.end());
  pre.push_back(0);
  for (int shift = 24; shift >= 0; shift -= 8)
    pre.push_back(static_cast<std::uint8_t>(build >> shift));
  return Sha256(pre);
}

// Uses the same layout without the build and with a different label, so the two digests differ for
// the same nonce and account.
Bytes FakeGate::HeartbeatData(const Bytes& nonce, const std::string& account) {
  std::string label = "kova-gate heartbeat v1";
  Bytes pre(label.begin(), label.end());
  pre.push_back(0);
  pre.insert(pre.end(), nonce.begin(), nonce.end());
  pre.push_back(0);
  pre.insert(pre.end(), account.begin(), account.end());
  return Sha256(pre);
}

// Returns nothing when the quote is good, and otherwise a reason; Ticket turns any reason into
// "bad-quote".
std::optional<std::string> FakeGate::CheckQuote(const Bytes& ak_public, const Bytes& quote,
                                                const Bytes& signature, const Bytes& extra_data) {
  if (!IsLauncherAk(ak_public)) return "not the launcher's AK";
  // TPMT_SIGNATURE: RSASSA (0x0014), SHA-256 (0x000B), a 256-byte TPM2B.
  if (signature.size() != 6 + 256 || U16(signature, 0) != 0x0014 || U16(signature, 2) != 0x000B ||
      U16(signature, 4) != 256) {
    return "not an RSASSA-SHA256 signature";
  }
  // The modulus is the 256 bytes after the AK's 24-byte header, and the exponent is fixed at
  // 65537.
  BIGNUM* n = BN_bin2bn(ak_public.data() + 24, 256, nullptr);
  BIGNUM* e = BN_new();
  BN_set_word(e, 65537);
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(build, "n", n);
  OSSL_PARAM_BLD_push_BN(build, "e", e);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
  EVP_PKEY_CTX* from = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  // If the key cannot be built, `key` is reset to null so the check below reports it; the builder
  // objects are freed either way.
  if (EVP_PKEY_fromdata_init(from) != 1 ||
      EVP_PKEY_fromdata(from, &key, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    key = nullptr;
  }
  EVP_PKEY_CTX_free(from);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(build);
  BN_free(n);
  BN_free(e);
  if (!key) return "the AK's key cannot be read";
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Checks the 256 bytes after the signature's 6-byte header against the SHA-256 of the whole
  // quote.
  bool good = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, signature.data() + 6, 256, quote.data(), quote.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  if (!good) return "the signature does not verify";
  // TPMS_ATTEST: magic, type, qualifiedSigner (TPM2B), extraData (TPM2B), ...
  try {
    // The layout is parsed only after the signature has verified.
    if (U16(quote, 0) != 0xFF54 || U16(quote, 2) != 0x4347) return "not made by a TPM";
    if (U16(quote, 4) != 0x8018) return "not a quote";
    // Skips the magic and type (6 bytes) and the qualifiedSigner TPM2B to reach extraData. A
    // 34-byte signer puts extraData's size field at 6+2+34 = 42.
    std::size_t at = 6 + 2 + U16(quote, 6);
    std::size_t extra_size = U16(quote, at);
    // This bounds check protects the copy below; a size field that itself lies past the end has
    // already thrown inside U16.
    if (at + 2 + extra_size > quote.size()) return "a truncated quote";
    Bytes extra(quote.begin() + static_cast<long>(at + 2),
                quote.begin() + static_cast<long>(at + 2 + extra_size));
    if (extra != extra_data) return "other qualifying data";
  } catch (const std::out_of_range&) {
    return "a truncated quote";
  }
  return std::nullopt;
}

ScriptedRoute FakeGate::Nonce(const RecordedRequest& request) {
  if (auto scripted = Scripted(request.target)) return *scripted;
  Bytes nonce(32);
  RAND_bytes(nonce.data(), 32);
  std::lock_guard lock(mu_);
  open_nonces_.push_back(nonce);
  return JsonAnswer(200, {{"nonce", Base64(nonce)}, {"expires_in", 60}});
}

ScriptedRoute FakeGate::Ticket(const RecordedRequest& request) {
  if (auto scripted = Scripted(request.target)) return *scripted;
  // Parsing with exceptions off yields a discarded value on bad JSON, which is not an object and
  // so gets a 400.
  Json body = Json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body["account"].is_string() || !body["build"].is_number_unsigned()) {
    return JsonAnswer(400, {{"error", "bad request"}});
  }
  TicketAsk ask{body["account"].get<std::string>(),
                body["build"].get<std::uint32_t>(),
                body.contains("attest"),
                {},
                {}};
  std::string refusal;
  // The attest fields are read before the lock is taken. A missing or non-string field throws, and
  // Guarded turns that into a 400.
  if (ask.attested) {
    const Json& attest = body["attest"];
    std::optional<Bytes> nonce = FromBase64(attest.at("nonce").get<std::string>());
    std::optional<Bytes> quote = FromBase64(attest.at("quote").get<std::string>());
    std::optional<Bytes> signature = FromBase64(attest.at("signature").get<std::string>());
    std::string ak = attest.at("ak").get<std::string>();
    std::lock_guard lock(mu_);
    auto open =
        nonce ? std::find(open_nonces_.begin(), open_nonces_.end(), *nonce) : open_nonces_.end();
    auto known = known_aks_.find(ak);
    std::string account = ask.account;
    // Only ASCII capitals are lowered, and only in the hashed copy; the recorded ask keeps the
    // account as sent.
    for (char& c : account) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    // The checks run in a fixed order (AK, then nonce, then quote), and the first one that fails
    // names the refusal.
    if (known == known_aks_.end()) {
      refusal = "unknown-ak";
    } else if (open == open_nonces_.end()) {
      refusal = "bad-nonce";
    } else if (!quote || !signature ||
               CheckQuote(known->second, *quote, *signature,
                          TicketData(*nonce, account, ask.build))) {
      refusal = "bad-quote";
    }
    // An open nonce is consumed even when its quote fails, so a refused request cannot be retried
    // with the same nonce.
    if (open != open_nonces_.end()) open_nonces_.erase(open);  // a nonce is used once
  } else if (require_attestation_) {
    refusal = "attestation-required";
  }
  // The lock taken in the attest branch ended with that block, so this second lock does not nest.
  std::lock_guard lock(mu_);
  if (!refusal.empty()) {
    ask.refusal = refusal;
    asks_.push_back(ask);
    return Refusal(403, refusal);
  }
  Bytes ticket(4);
  do {
    RAND_bytes(ticket.data(), 4);
  } while (ticket == Bytes(4, 0));
  ask.ticket = Hex(ticket);
  // Outcome looks tickets up here; they are never removed.
  tickets_[ask.ticket] = ask.account;
  asks_.push_back(ask);
  Json answer = {{"ticket", ask.ticket}};
  // "expires_in" is sent only after SetTicketLife has given a value.
  if (ticket_life_) answer["expires_in"] = *ticket_life_;
  return JsonAnswer(200, answer);
}

ScriptedRoute FakeGate::Outcome(const RecordedRequest& request) {
  if (auto scripted = Scripted(request.target)) return *scripted;
  Json body = Json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body["account"].is_string() || !body["ticket"].is_string()) {
    return JsonAnswer(400, {{"error", "bad request"}});
  }
  std::lock_guard lock(mu_);
  auto found = tickets_.find(body["ticket"].get<std::string>());
  // The account must match exactly, with case counted; otherwise the state is "invalid".
  bool ours = found != tickets_.end() && found->second == body["account"].get<std::string>();
  return JsonAnswer(200, {{"state", ours ? outcome_ : "invalid"}});
}

ScriptedRoute FakeGate::HeartbeatNonce(const RecordedRequest& request) {
  if (auto scripted = Scripted(request.target)) return *scripted;
  Json body = Json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body["account"].is_string()) {
    return JsonAnswer(400, {{"error", "bad request"}});
  }
  Bytes nonce(32);
  RAND_bytes(nonce.data(), 32);
  std::lock_guard lock(mu_);
  // Heartbeat nonces are only recorded for the test to read; nothing here checks them later.
  heartbeat_nonces_.push_back(Hex(nonce));
  return JsonAnswer(200, {{"nonce", Hex(nonce)}});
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
    // This inner scope releases `mu_` before the certificate work below.
    if (auto it = scripted_.find(request.target); it != scripted_.end()) return it->second;
  }
  Json body = Json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("ek_cert") || !body.contains("ak")) {
    return JsonAnswer(400, {{"error", "bad request"}});
  }
  // A non-string ek_cert throws here, and the route's catch answers 400.
  std::optional<Bytes> ek_der = FromBase64(body["ek_cert"].get<std::string>());
  const unsigned char* p = ek_der ? ek_der->data() : nullptr;
  X509Ptr ek(ek_der ? d2i_X509(nullptr, &p, static_cast<long>(ek_der->size())) : nullptr);
  if (!ek) return Refusal(403, "ek-unparseable");

  BIO* bio = BIO_new_mem_buf(issuer_pem_.data(), static_cast<int>(issuer_pem_.size()));
  X509Ptr issuer(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  // The EK certificate passes when its signature verifies under the issuer's public key; the
  // issuer PEM is parsed again on each request.
  if (!issuer || X509_verify(ek.get(), X509_get0_pubkey(issuer.get())) != 1) {
    return Refusal(403, "unknown-issuer");
  }
  // This key is borrowed from the certificate and is not freed, while `n` is owned and is freed
  // below.
  EVP_PKEY* key = X509_get0_pubkey(ek.get());
  BIGNUM* n = nullptr;
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA || EVP_PKEY_get_bits(key) != 2048 ||
      EVP_PKEY_get_bn_param(key, "n", &n) != 1) {
    return Refusal(403, "ek-not-rsa-2048");
  }
  // A 2048-bit modulus has its top bit set, so BN_bn2bin writes exactly 256 bytes.
  Bytes modulus(static_cast<std::size_t>(BN_num_bytes(n)));
  BN_bn2bin(n, modulus.data());
  BN_free(n);

  // A missing "public" gives empty text, which fails IsLauncherAk; an "ak" that is not an object
  // throws, which gives a 400.
  std::optional<Bytes> ak_public = FromBase64(body["ak"].value("public", std::string()));
  if (!ak_public || !IsLauncherAk(*ak_public)) return Refusal(403, "bad-ak");

  Bytes secret(32);
  RAND_bytes(secret.data(), static_cast<int>(secret.size()));
  // The challenge is built from the EK modulus and the AK's SHA-256 name. The plain secret waits
  // in `pending_` for Activate to compare against.
  MadeCredential made = MakeCredential(modulus, 0, Sha256Name(*ak_public), secret);
  std::lock_guard lock(mu_);
  // Ids count up from reg-1 for the life of the gate.
  std::string id = "reg-" + std::to_string(++next_id_);
  // The "expires_in" of 300 is only reported; a pending registration stays until an Activate with
  // its id arrives.
  pending_[id] = {secret, Hex(Sha256(*ak_public)), *ak_public};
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
  // The entry is erased before the secret is compared, so a wrong secret also uses up the
  // registration.
  Pending pending = found->second;
  pending_.erase(found);
  if (!secret || *secret != pending.secret) return Refusal(403, "activation-failed");
  registered_.push_back(pending.ak_id);
  // Only from this point does Ticket accept quotes made with this AK.
  known_aks_[pending.ak_id] = pending.ak_public;
  return JsonAnswer(200, {{"ak", pending.ak_id}});
}

}  // namespace kova::testkit
