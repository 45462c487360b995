/*
 * Converts the gate's records to and from JSON. Reading parses the text, requires a top-level
 * object, and hands it to the Read overload for the record. That overload pulls each known key
 * through FieldReader: missing keys leave the field at its default and other keys are ignored. A
 * wrong type, a forbidden null or bad base64 throws GateJsonException naming the record and the
 * key. Writing builds ordered JSON from the Write overload, so keys come out in the order written
 * there, with byte fields as padded base64. The activation request is written by hand into wiped
 * memory, so its secret never passes through a JSON string.
 */
#include "tpm/gate_json.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/crypto/base64.h"

namespace kova::tpm {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Reads one record's keys from a JSON object, refusing values of the wrong type.
class FieldReader {
 public:
  // Keeps references to the object and the record name, so it must not outlive either. The record
  // name starts every refusal message.
  FieldReader(const Json& object, const char* record) : object_(object), record_(record) {}

  void String(const char* key, std::string& out) const {
    if (const Json* v = Find(key)) out = AsString(key, *v);
  }
  // A missing or null key clears the optional; any non-string value is refused.
  void NullableString(const char* key, std::optional<std::string>& out) const {
    if (const Json* v = FindOrNull(key, out)) out = AsString(key, *v);
  }
  void Bytes(const char* key, tpm::Bytes& out) const {
    if (const Json* v = Find(key)) out = AsBytes(key, *v);
  }
  // Null clears the list. Each element must decode as base64, and one bad element refuses the
  // whole key.
  void BytesList(const char* key, std::optional<std::vector<tpm::Bytes>>& out) const {
    const Json* v = FindOrNull(key, out);
    if (v == nullptr) return;
    if (!v->is_array()) Refuse(key, "is not an array");
    std::vector<tpm::Bytes> list;
    for (const Json& item : *v) list.push_back(AsBytes(key, item));
    out = std::move(list);
  }
  void U32(const char* key, std::uint32_t& out) const {
    const Json* v = Find(key);
    if (v == nullptr) return;
    // Takes unsigned numbers, or signed ones of zero or more. Floats, strings and negatives such
    // as -1 are refused.
    if (!v->is_number_unsigned() && !(v->is_number_integer() && v->get<std::int64_t>() >= 0)) {
      Refuse(key, "is not a 32-bit unsigned integer");
    }
    std::uint64_t n = v->get<std::uint64_t>();
    // Values beyond 32 bits, such as 4294967296, are refused.
    if (n > std::numeric_limits<std::uint32_t>::max()) {
      Refuse(key, "is not a 32-bit unsigned integer");
    }
    out = static_cast<std::uint32_t>(n);
  }
  void I32(const char* key, std::int32_t& out) const {
    const Json* v = Find(key);
    if (v == nullptr) return;
    // Unsigned values must be at most 2147483647, and signed ones must lie within the int32 range.
    // Anything else, including the string "60", is refused.
    bool ok = v->is_number_integer() &&
              (v->is_number_unsigned()
                   ? v->get<std::uint64_t>() <= std::numeric_limits<std::int32_t>::max()
                   : v->get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                         v->get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max());
    if (!ok) Refuse(key, "is not a 32-bit signed integer");
    // The range check above makes reading the value as int64 exact for both kinds.
    out = static_cast<std::int32_t>(v->get<std::int64_t>());
  }
  template <typename T>
  void Object(const char* key, std::optional<T>& out) const;

 private:
  // The value of `key`, or null when the key is missing; a JSON null is refused.
  const Json* Find(const char* key) const {
    auto it = object_.find(key);
    if (it == object_.end()) return nullptr;
    if (it->is_null()) Refuse(key, "is null");
    return &*it;
  }
  // For keys that may be null: missing or null leaves `out` empty.
  template <typename T>
  const Json* FindOrNull(const char* key, std::optional<T>& out) const {
    auto it = object_.find(key);
    if (it == object_.end()) return nullptr;
    if (it->is_null()) {
      out.reset();
      return nullptr;
    }
    return &*it;
  }
  // The returned reference points into the parsed document; the caller copies it.
  const std::string& AsString(const char* key, const Json& v) const {
    if (!v.is_string()) Refuse(key, "is not a string");
    return v.get_ref<const std::string&>();
  }
  // Accepts only strings that DecodeCanonicalBase64 takes. Anything else is refused with the key's
  // name.
  tpm::Bytes AsBytes(const char* key, const Json& v) const {
    if (!v.is_string()) Refuse(key, "is not a base64 string");
    std::optional<tpm::Bytes> bytes = DecodeCanonicalBase64(v.get_ref<const std::string&>());
    if (!bytes) Refuse(key, "is not padded standard base64");
    return std::move(*bytes);
  }
  // Messages take the form: RegisterResponse "expires_in" is not a 32-bit signed integer.
  [[noreturn]] void Refuse(const char* key, const char* what) const {
    throw GateJsonException(std::string(record_) + " \"" + key + "\" " + what);
  }

  const Json& object_;
  const char* record_;
};

void Read(const FieldReader& f, AkParams& r) {
  f.Bytes("public", r.public_area);
  f.Bytes("create_data", r.create_data);
  f.Bytes("create_attestation", r.create_attestation);
  f.Bytes("create_signature", r.create_signature);
}
void Read(const FieldReader& f, RegisterRequest& r) {
  f.U32("build", r.build);
  f.Bytes("ek_cert", r.ek_cert);
  f.BytesList("ek_chain", r.ek_chain);
  f.Object("ak", r.ak);
}
void Read(const FieldReader& f, RegisterResponse& r) {
  f.String("id", r.id);
  f.Bytes("credential", r.credential);
  f.Bytes("secret", r.secret);
  f.I32("expires_in", r.expires_in);
}
void Read(const FieldReader& f, ActivateRequest& r) {
  f.String("id", r.id);
  f.Bytes("secret", r.secret);
}
void Read(const FieldReader& f, ActivateResponse& r) { f.String("ak", r.ak); }
void Read(const FieldReader& f, GateError& r) {
  f.String("error", r.error);
  f.NullableString("reason", r.reason);
  f.U32("min_build", r.min_build);
}
void Read(const FieldReader& f, AttestBlock& r) {
  f.String("ak", r.ak);
  f.Bytes("nonce", r.nonce);
  f.Bytes("quote", r.quote);
  f.Bytes("signature", r.signature);
}
void Read(const FieldReader& f, TicketRequest& r) {
  f.String("account", r.account);
  f.U32("build", r.build);
  f.Object("attest", r.attest);
}
void Read(const FieldReader& f, TicketResponse& r) {
  f.String("ticket", r.ticket);
  f.I32("expires_in", r.expires_in);
}
void Read(const FieldReader& f, NonceResponse& r) {
  f.Bytes("nonce", r.nonce);
  f.I32("expires_in", r.expires_in);
}

// Defined after the Read overloads so that ordinary lookup here sees all of them. The nested
// reader uses the nested record's kName in its messages, so a bad field in "ak" names AkParams.
template <typename T>
void FieldReader::Object(const char* key, std::optional<T>& out) const {
  // A missing or null key leaves the field empty; any non-object value is refused.
  const Json* v = FindOrNull(key, out);
  if (v == nullptr) return;
  if (!v->is_object()) Refuse(key, "is not an object");
  T nested;
  Read(FieldReader(*v, T::kName), nested);
  out = std::move(nested);
}

std::string B64(const Bytes& bytes) { return EncodeBase64(bytes); }

OrderedJson Write(const AkParams& r) {
  return {{"public", B64(r.public_area)},
          {"create_data", B64(r.create_data)},
          {"create_attestation", B64(r.create_attestation)},
          {"create_signature", B64(r.create_signature)}};
}
OrderedJson Write(const RegisterRequest& r) {
  // The key order here is the order of the keys in the posted body.
  OrderedJson j = {{"build", r.build}, {"ek_cert", B64(r.ek_cert)}};
  // An absent chain omits the key, while a present but empty chain would be sent as [].
  if (r.ek_chain) {
    OrderedJson chain = OrderedJson::array();
    for (const Bytes& cert : *r.ek_chain) chain.push_back(B64(cert));
    j["ek_chain"] = std::move(chain);
  }
  // An absent AK is written as an explicit null, which Object reads back as empty.
  j["ak"] = r.ak ? Write(*r.ak) : OrderedJson(nullptr);
  return j;
}
OrderedJson Write(const RegisterResponse& r) {
  return {{"id", r.id},
          {"credential", B64(r.credential)},
          {"secret", B64(r.secret)},
          {"expires_in", r.expires_in}};
}
OrderedJson Write(const ActivateRequest& r) { return {{"id", r.id}, {"secret", B64(r.secret)}}; }
OrderedJson Write(const ActivateResponse& r) { return {{"ak", r.ak}}; }
OrderedJson Write(const GateError& r) {
  OrderedJson j = {{"error", r.error}};
  // An absent reason is left out rather than written as null.
  if (r.reason) j["reason"] = *r.reason;
  j["min_build"] = r.min_build;
  return j;
}
OrderedJson Write(const AttestBlock& r) {
  return {{"ak", r.ak},
          {"nonce", B64(r.nonce)},
          {"quote", B64(r.quote)},
          {"signature", B64(r.signature)}};
}
OrderedJson Write(const TicketRequest& r) {
  OrderedJson j = {{"account", r.account}, {"build", r.build}};
  if (r.attest) j["attest"] = Write(*r.attest);
  return j;
}
OrderedJson Write(const TicketResponse& r) {
  return {{"ticket", r.ticket}, {"expires_in", r.expires_in}};
}
OrderedJson Write(const NonceResponse& r) {
  return {{"nonce", B64(r.nonce)}, {"expires_in", r.expires_in}};
}

}  // namespace

template <GateMessage T>
Bytes GateJson::Serialize(const T& record) {
  std::string text;
  try {
    // dump throws for strings that are not valid UTF-8. That error is reported as a
    // GateJsonException naming the record.
    text = Write(record).dump();
  } catch (const nlohmann::json::exception& e) {
    throw GateJsonException(std::string(T::kName) + " cannot be written: " + e.what());
  }
  return Bytes(text.begin(), text.end());
}

SecretBytes GateJson::SerializeActivate(std::string_view id, ByteSpan secret) {
  std::string quoted_id;
  try {
    // Dumping the id as a JSON value gives it with its quotes and escapes: dev-1 becomes seven
    // characters.
    quoted_id = Json(std::string(id)).dump();
  } catch (const nlohmann::json::exception& e) {
    throw GateJsonException(std::string(ActivateRequest::kName) +
                            " cannot be written: " + e.what());
  }
  constexpr std::string_view kOpen = "{\"id\":";
  constexpr std::string_view kSecret = ",\"secret\":\"";
  constexpr std::string_view kClose = "\"}";
  // The body size is exact. For id dev-1 and a three-byte secret it is 6 + 7 + 11 + 4 + 2 = 30
  // bytes, {"id":"dev-1","secret":"CQkJ"}.
  const std::size_t encoded = Base64Length(secret.size());
  SecretBytes body(kOpen.size() + quoted_id.size() + kSecret.size() + encoded + kClose.size());
  char* out = reinterpret_cast<char*>(body.data());
  // Copies the fixed opening, the quoted id and the secret's key, moving `out` past each.
  for (std::string_view part : {kOpen, std::string_view(quoted_id), kSecret}) {
    out = std::copy(part.begin(), part.end(), out);
  }
  // The base64 text goes straight into the wiped buffer. This call does not move `out`, so the
  // closing part lands `encoded` bytes further on.
  EncodeBase64To(secret, out);
  std::copy(kClose.begin(), kClose.end(), out + encoded);
  return body;
}

template <GateMessage T>
T GateJson::Deserialize(ByteSpan utf8) {
  Json document;
  try {
    // Parse errors, including an empty body, become a GateJsonException carrying the parser's
    // message.
    document = Json::parse(utf8.begin(), utf8.end());
  } catch (const nlohmann::json::exception& e) {
    throw GateJsonException(e.what());
  }
  // A null document is reported apart from other non-objects, as in "the gate sent null where
  // ActivateResponse was expected".
  if (document.is_null()) {
    throw GateJsonException(std::string("the gate sent null where ") + T::kName + " was expected");
  }
  if (!document.is_object()) {
    // An array, for example, gives "the gate sent a JSON array where" followed by the record name.
    throw GateJsonException(std::string("the gate sent a JSON ") + document.type_name() +
                            " where " + T::kName + " was expected");
  }
  T record;
  Read(FieldReader(document, T::kName), record);
  return record;
}

// Explicit instantiations for each listed record, since both templates are defined only in this
// file.
#define KOVA_GATE_JSON_INSTANTIATE(T)              \
  template Bytes GateJson::Serialize<T>(const T&); \
  template T GateJson::Deserialize<T>(ByteSpan);
KOVA_GATE_JSON_INSTANTIATE(AkParams)
KOVA_GATE_JSON_INSTANTIATE(RegisterRequest)
KOVA_GATE_JSON_INSTANTIATE(RegisterResponse)
KOVA_GATE_JSON_INSTANTIATE(ActivateRequest)
KOVA_GATE_JSON_INSTANTIATE(ActivateResponse)
KOVA_GATE_JSON_INSTANTIATE(GateError)
KOVA_GATE_JSON_INSTANTIATE(AttestBlock)
KOVA_GATE_JSON_INSTANTIATE(TicketRequest)
KOVA_GATE_JSON_INSTANTIATE(TicketResponse)
KOVA_GATE_JSON_INSTANTIATE(NonceResponse)
#undef KOVA_GATE_JSON_INSTANTIATE

}  // namespace kova::tpm
