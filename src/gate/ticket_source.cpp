#include "gate/ticket_source.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/crypto/base64.h"
#include "base/errors.h"

namespace kova::gate {
namespace {

using Json = nlohmann::json;
constexpr std::string_view kTicket = "gate ticket";
constexpr std::string_view kOutcome = "login result";

constexpr std::string_view kEchoedReasons[] = {
    "attestation-required", "bad-nonce",        "unknown-ak",       "bad-quote",
    "device-banned",        "too-many-devices", "too-many-accounts"};

bool IsIn(std::string_view word, std::span<const std::string_view> list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// Strict JSON: no comments, no trailing commas; a discarded value on any fault.
Json ParseJson(const std::optional<SecretBytes>& body) {
  if (!body) return Json(Json::value_t::discarded);
  return Json::parse(body->data(), body->data() + body->size(), nullptr, false);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the escapes of a JSON string's raw text (between its quotes) as the JSON parser does,
// handing `emit` the UTF-8 bytes in order. False at an escape the parser refuses.
template <typename Emit>
bool DecodeJsonString(std::span<const std::uint8_t> raw, Emit&& emit) {
  const auto unit_at = [&](std::size_t at) -> std::optional<std::uint32_t> {
    if (at + 4 > raw.size()) return std::nullopt;
    std::uint32_t unit = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
      const int digit = HexDigit(static_cast<char>(raw[i]));
      if (digit < 0) return std::nullopt;
      unit = unit << 4 | static_cast<std::uint32_t>(digit);
    }
    return unit;
  };
  std::size_t i = 0;
  while (i < raw.size()) {
    if (raw[i] != '\\') {
      emit(std::span(&raw[i], 1));
      ++i;
      continue;
    }
    if (i + 1 >= raw.size()) return false;
    const std::uint8_t escape = raw[i + 1];
    i += 2;
    std::uint8_t one = 0;
    switch (escape) {
      case '"':
      case '\\':
      case '/':
        one = escape;
        break;
      case 'b':
        one = '\b';
        break;
      case 'f':
        one = '\f';
        break;
      case 'n':
        one = '\n';
        break;
      case 'r':
        one = '\r';
        break;
      case 't':
        one = '\t';
        break;
      case 'u': {
        std::optional<std::uint32_t> code = unit_at(i);
        if (!code || (*code >= 0xDC00 && *code <= 0xDFFF)) return false;
        i += 4;
        if (*code >= 0xD800 && *code <= 0xDBFF) {
          // A high surrogate must be followed by an escaped low one.
          if (i + 2 > raw.size() || raw[i] != '\\' || raw[i + 1] != 'u') return false;
          const std::optional<std::uint32_t> low = unit_at(i + 2);
          if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
          i += 6;
          code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
        }
        std::uint8_t utf8[U8_MAX_LENGTH];
        std::size_t length = 0;
        U8_APPEND_UNSAFE(utf8, length, *code);
        emit(std::span<const std::uint8_t>(utf8, length));
        continue;
      }
      default:
        return false;
    }
    emit(std::span<const std::uint8_t>(&one, 1));
  }
  return true;
}

// Walks the outer object of a JSON text just far enough to find its members' values, reading it
// as the JSON parser does: a leading UTF-8 byte-order mark is skipped. It checks nothing else:
// the JSON parser reads the text afterwards and judges it.
class MemberScanner {
 public:
  explicit MemberScanner(std::span<std::uint8_t> text) : p_(text) {}

  // Calls `member(raw_key, at, is_value)` with the raw text of each key of the outer object (its
  // escapes as written) and where the parser reads on after it: the value's start, or, where no
  // colon follows the key (is_value false), the token that the parser reads in the colon's place
  // and fails at. The value is skipped after the call. Stops at the first thing that does not fit.
  template <typename F>
  void Members(F&& member) {
    static constexpr std::uint8_t kByteOrderMark[] = {0xEF, 0xBB, 0xBF};
    if (p_.size() >= 3 && std::equal(p_.begin(), p_.begin() + 3, kByteOrderMark)) i_ = 3;
    Blank();
    if (!Take('{')) return;
    for (;;) {
      Blank();
      std::size_t key_from = 0, key_to = 0;
      if (!String(key_from, key_to)) return;
      const std::span<const std::uint8_t> key = p_.subspan(key_from, key_to - key_from);
      Blank();
      if (!Take(':')) {
        member(key, i_, false);
        return;
      }
      Blank();
      member(key, i_, true);
      if (!Value()) return;
      Blank();
      if (!Take(',')) return;
    }
  }

  // The string whose opening quote is at `at`: the range of its raw text.
  bool StringAt(std::size_t at, std::size_t& from, std::size_t& to) {
    i_ = at;
    return String(from, to);
  }

 private:
  bool Take(char c) {
    if (i_ >= p_.size() || p_[i_] != c) return false;
    ++i_;
    return true;
  }
  void Blank() {
    while (i_ < p_.size() &&
           (p_[i_] == ' ' || p_[i_] == '\t' || p_[i_] == '\n' || p_[i_] == '\r')) {
      ++i_;
    }
  }
  bool String(std::size_t& from, std::size_t& to) {
    if (!Take('"')) return false;
    from = i_;
    while (i_ < p_.size() && p_[i_] != '"') i_ += p_[i_] == '\\' ? 2 : 1;
    if (i_ >= p_.size()) return false;
    to = i_++;
    return true;
  }
  bool Value() {
    std::size_t from = 0, to = 0;
    if (i_ < p_.size() && p_[i_] == '"') return String(from, to);
    int depth = 0;
    while (i_ < p_.size()) {
      const std::uint8_t c = p_[i_];
      if (c == '"') {
        if (!String(from, to)) return false;
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (depth == 0) return true;  // the end of the outer object
        --depth;
      } else if (c == ',' && depth == 0) {
        return true;
      }
      ++i_;
    }
    return false;
  }

  std::span<std::uint8_t> p_;
  std::size_t i_ = 0;
};

// Whether a key's raw text reads "ticket" once its escapes are decoded.
bool IsTicketKey(std::span<const std::uint8_t> raw) {
  constexpr std::string_view kKey = "ticket";
  std::size_t matched = 0;
  bool same = true;
  const bool decoded = DecodeJsonString(raw, [&](std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) {
      same = same && matched < kKey.size() && kKey[matched] == static_cast<char>(b);
      ++matched;
    }
  });
  return decoded && same && matched == kKey.size();
}

// Takes the answer's "ticket" string, its escapes decoded, out into wiped storage and leaves '0's
// in place of its raw text, so that the ticket never passes through the JSON parser's own buffers
// (which are given back unwiped). The keys are read as the parser reads them. None when the outer
// object has no "ticket" string, and when it has more than one "ticket" key, which readers take
// differently (the parser keeps the last): every one of those strings is blanked. A "ticket" key
// whose value is not one closed string (cut short, in an escape or not, holding an escape the
// parser refuses, or a number, an array or bare text) makes the answer no ticket, yet the parser
// would read what it could of that value and of what follows: all of it, to the end of the answer,
// is blanked.
std::optional<SecretBytes> TakeTicketText(std::optional<SecretBytes>& body) {
  if (!body) return std::nullopt;
  std::span<std::uint8_t> text(body->data(), body->size());
  struct Found {
    std::size_t at;  // where the parser reads on after the key
    bool is_value;   // false: no colon came after the key
  };
  std::vector<Found> values;
  MemberScanner(text).Members(
      [&](std::span<const std::uint8_t> key, std::size_t at, bool is_value) {
        if (IsTicketKey(key)) values.push_back({at, is_value});
      });
  std::optional<SecretBytes> taken;
  for (const Found& value : values) {
    std::size_t from = 0, to = 0;
    if (!value.is_value || !MemberScanner(text).StringAt(value.at, from, to)) {
      std::fill(text.begin() + static_cast<std::ptrdiff_t>(value.at), text.end(), '0');
      return std::nullopt;
    }
    const std::span<const std::uint8_t> raw = text.subspan(from, to - from);
    // Decoding never lengthens the text: the room taken now is never outgrown.
    SecretBytes decoded = SecretBytes::Reserved(raw.size());
    if (!DecodeJsonString(raw,
                          [&](std::span<const std::uint8_t> bytes) { decoded.Append(bytes); })) {
      // An escape the parser refuses: the quote this scan ended at may be none for the parser
      // (one of a "\u" escape's four digits, say), and what follows it may be more of the
      // ticket's text. No closed string either.
      std::fill(text.begin() + static_cast<std::ptrdiff_t>(value.at), text.end(), '0');
      return std::nullopt;
    }
    taken.emplace(std::move(decoded));
    std::fill(text.begin() + static_cast<std::ptrdiff_t>(from),
              text.begin() + static_cast<std::ptrdiff_t>(to), '0');
  }
  if (values.size() != 1) return std::nullopt;
  return taken;
}

// The ticket member of a parsed answer whose ticket text was taken out: the text taken, when the
// member is a string and the text is exactly 8 characters (the parser sees only '0's for it).
std::optional<SecretBytes> TicketOf(const Json& json, std::optional<SecretBytes> text) {
  if (!json.is_object() || !text) return std::nullopt;
  auto found = json.find("ticket");
  if (found == json.end() || !found->is_string() || text->size() != 8) return std::nullopt;
  return text;
}

// A JSON number that reads as a signed 32-bit integer.
std::optional<std::int32_t> Int32Of(const Json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    auto n = value.get<std::int64_t>();
    if (n >= std::numeric_limits<std::int32_t>::min() &&
        n <= std::numeric_limits<std::int32_t>::max()) {
      return static_cast<std::int32_t>(n);
    }
  } else if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      return static_cast<std::int32_t>(n);
    }
  }
  return std::nullopt;
}

// The 4 bytes of an 8-hex-digit ticket text (either case), or none.
std::optional<SecretBytes> DecodeTicket(std::string_view text) {
  if (text.size() != 8) return std::nullopt;
  SecretBytes ticket(4);
  for (std::size_t i = 0; i < 4; ++i) {
    int high = HexDigit(text[2 * i]);
    int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    ticket.data()[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return ticket;
}

bool IsAllZero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Compact JSON with the keys in the gate's order ("account", "build", "attest"); nlohmann's
// objects sort their keys, so the outer object is written by hand (the attest block's own keys
// sort into their order).
std::string Body(std::string_view account, std::uint32_t build,
                 const std::optional<tpm::AttestBlock>& attest) {
  std::string text =
      "{\"account\":" + Json(std::string(account)).dump() + ",\"build\":" + std::to_string(build);
  if (attest) {
    Json block = {{"ak", attest->ak},
                  {"nonce", EncodeBase64(attest->nonce)},
                  {"quote", EncodeBase64(attest->quote)},
                  {"signature", EncodeBase64(attest->signature)}};
    text += ",\"attest\":" + block.dump();
  }
  return text + "}";
}

TicketRefusal RefusalOf(int status, const std::optional<std::string>& reason) {
  if (status == 403) {
    std::string_view word = reason ? std::string_view(*reason) : std::string_view();
    if (word == "device-banned") return TicketRefusal::DeviceBanned;
    if (word == "attestation-required") return TicketRefusal::AttestationRequired;
    if (word == "too-many-devices") return TicketRefusal::TooManyDevices;
    if (word == "too-many-accounts") return TicketRefusal::TooManyAccounts;
    return TicketRefusal::AttestFailed;
  }
  if (status == 426) return TicketRefusal::BuildTooOld;
  if (status == 429) return TicketRefusal::RateLimited;
  if (status >= 500) return TicketRefusal::Unavailable;
  return TicketRefusal::BadAnswer;
}

}  // namespace

HttpTicketSource::HttpTicketSource(std::string gate_base, std::uint32_t build, LauncherLog& log,
                                   TimerService& timers, std::shared_ptr<GateHttp> http,
                                   std::shared_ptr<ITicketAttestation> tpm)
    : gate_base_(std::move(gate_base)),
      ticket_url_(GateUrl(gate_base_, "/v1/ticket")),
      outcome_url_(GateUrl(gate_base_, "/v1/ticket/outcome")),
      build_(build),
      log_(log),
      timers_(timers),
      http_(http ? std::move(http) : std::make_shared<GateHttp>()),
      tpm_(std::move(tpm)) {}

void HttpTicketSource::Forget() {
  std::lock_guard lock(mu_);
  kept_.reset();  // SecretBytes wipes itself
  kept_account_.clear();
}

std::chrono::milliseconds HttpTicketSource::LastTicketLife() const {
  if (!last_ticket_until_) return std::chrono::milliseconds(0);
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*last_ticket_until_ - Now());
  return std::max(left, std::chrono::milliseconds(0));
}

std::optional<SecretBytes> HttpTicketSource::TakeKept(std::string_view account) {
  std::optional<SecretBytes> ticket;
  std::string kept_account;
  SteadyTime until;
  {
    std::lock_guard lock(mu_);
    ticket = std::exchange(kept_, std::nullopt);
    kept_account = std::exchange(kept_account_, std::string());
    until = kept_until_;
  }
  if (!ticket) return std::nullopt;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Now());
  std::string seconds = std::to_string(std::max<std::int64_t>(left.count(), 0) / 1000);
  if (kept_account != account) {
    log_.Write(kTicket,
               "the ticket asked before the start was for another account, so it is not used; "
               "the gate is asked for one");
    return std::nullopt;
  }
  if (left < kKeepMinimum) {
    log_.Write(kTicket, "the ticket asked before the start is too old to use (" + seconds +
                            "s left, under " + std::to_string(kKeepMinimum.count() / 1000) +
                            "s); the gate is asked for another");
    return std::nullopt;
  }
  log_.Write(kTicket, "the ticket asked before the start is used (" + seconds + "s left)");
  last_ticket_until_ = until;
  return ticket;
}

HttpTicketSource::Asked HttpTicketSource::Refuse(TicketRefusal refusal, bool probe) {
  if (!probe) throw GateRefusedException(refusal);
  last_refusal_ = refusal;
  return {std::nullopt,
          refusal == TicketRefusal::Unreachable ? TicketProbe::Unreachable : TicketProbe::Refused};
}

std::optional<SecretBytes> HttpTicketSource::Parse(std::optional<SecretBytes>& body,
                                                   SteadyTime sent) {
  std::optional<SecretBytes> text = TakeTicketText(body);
  const Json json = ParseJson(body);
  text = TicketOf(json, std::move(text));
  if (!text) {
    log_.Write(kTicket, "the gate's answer was not a ticket; the game is ended");
    return std::nullopt;
  }
  std::optional<SecretBytes> bytes = DecodeTicket(text->view());
  std::int32_t life = 0;
  if (auto found = json.find("expires_in"); found != json.end()) {
    life = std::max<std::int32_t>(Int32Of(*found).value_or(0), 0);
  }
  if (!bytes) {
    log_.Write(kTicket, "the gate's ticket was not hex; the game is ended");
    return std::nullopt;
  }
  if (IsAllZero(bytes->span())) {
    log_.Write(kTicket, "the gate's ticket was empty; the game is ended");
    return std::nullopt;
  }
  if (life >= 1) last_ticket_until_ = sent + std::chrono::seconds(life);
  return bytes;
}

HttpTicketSource::Asked HttpTicketSource::AskAsync(std::string_view account, bool probe,
                                                   const CancelToken& token) {
  if (!probe) {
    if (auto kept = TakeKept(account)) return {std::move(kept), TicketProbe::Accepted};
  }
  std::shared_ptr<ITicketAttestation> tpm = tpm_;
  last_reason_.reset();
  const std::string before = probe ? "before the start: " : "";
  std::optional<tpm::AttestBlock> attest;
  try {
    if (tpm) attest = tpm->Attest(*http_, gate_base_, account, build_, token);
    std::string body = Body(account, build_, attest);
    SteadyTime sent = Now();
    GateAnswer answer = http_->Post(ticket_url_, body, token);

    if (answer.status == 403) {
      Json json = ParseJson(answer.body);
      if (json.is_object()) {
        auto found = json.find("reason");
        if (found != json.end() && found->is_string()) last_reason_ = found->get<std::string>();
      }
    }
    if (answer.status == 200) {
      if (!probe) {
        if (!answer.body) {
          log_.Write(kTicket, "the gate's answer was longer than " + std::to_string(kAnswerCap) +
                                  " bytes; the game is ended");
          return Refuse(TicketRefusal::BadAnswer, false);
        }
        std::optional<SecretBytes> ticket = Parse(answer.body, sent);
        if (!ticket) return Refuse(TicketRefusal::BadAnswer, false);
        return {std::move(ticket), TicketProbe::Accepted};
      }
      // A probe keeps only a ticket with a life.
      std::optional<SecretBytes> text = TakeTicketText(answer.body);
      const Json json = ParseJson(answer.body);
      answer.body.reset();
      std::optional<SecretBytes> ticket;
      std::int32_t life = 0;
      if (json.is_object()) {
        auto found = json.find("ticket");
        auto expires = json.find("expires_in");
        if (found != json.end() && found->is_string() && expires != json.end() && text) {
          life = Int32Of(*expires).value_or(0);
          ticket = DecodeTicket(text->view());
          if (ticket && IsAllZero(ticket->span())) ticket.reset();
        }
      }
      if (!ticket || life <= 0) {
        log_.Write(kTicket,
                   "before the start: the gate's answer holds no ticket; the start is refused");
        return Refuse(TicketRefusal::BadAnswer, true);
      }
      {
        std::lock_guard lock(mu_);
        kept_ = std::move(ticket);
        kept_account_ = std::string(account);
        kept_until_ = sent + std::chrono::seconds(life);
      }
      std::string line = "before the start: ";
      if (attest) {
        line += "the gate gave a ticket (attested): it knows this PC's key; ";
      } else {
        line += "the gate gave a ticket";
        if (tpm) line += " (unattested)";
        line += "; ";
      }
      line += "it is kept for the login (it lives " + std::to_string(life) + "s)";
      log_.Write(kTicket, line);
      return {std::nullopt, TicketProbe::Accepted};
    }

    std::string reason_text;
    if (answer.status == 403 && last_reason_ && IsIn(*last_reason_, kEchoedReasons)) {
      reason_text = " " + *last_reason_;
    }
    const bool unknown_key = probe && attest && reason_text == " unknown-ak";
    std::string line = before + "the gate answered " + StatusText(answer.status) + reason_text;
    if (tpm) line += attest ? " (attested)" : " (unattested)";
    if (probe) {
      line += unknown_key ? ": it does not know this PC's key, which is registered again before "
                            "the game starts"
                          : "; the start is refused";
    } else {
      line += "; the game is ended";
    }
    log_.Write(kTicket, line);
    if (tpm && last_reason_ && IsIn(*last_reason_, kTpmReasons)) {
      tpm->Refused(*last_reason_, attest ? attest->ak : std::string());
    }
    if (unknown_key) return {std::nullopt, TicketProbe::UnknownAk};
    return Refuse(RefusalOf(answer.status, last_reason_), probe);
  } catch (const OperationCancelled&) {
    throw;
  } catch (const GateRefusedException&) {
    throw;
  } catch (const std::exception& e) {
    log_.Write(kTicket, before + "the gate could not be reached: " + DescribeException(e) +
                            (probe ? "; the start is refused" : "; the game is ended"));
    return Refuse(TicketRefusal::Unreachable, probe);
  }
}

SecretBytes HttpTicketSource::FetchAsync(std::string_view account, const CancelToken& token) {
  last_ticket_until_.reset();
  Asked asked = AskAsync(account, false, token);
  return std::move(*asked.ticket);
}

std::pair<TicketProbe, TicketRefusal> HttpTicketSource::ProbeAsync(std::string_view account,
                                                                   const CancelToken& token) {
  Forget();
  last_refusal_ = TicketRefusal::BadAnswer;
  CancelSource limit(timers_, {token});
  limit.CancelAfter(kProbeLimit);
  try {
    Asked asked = AskAsync(account, true, limit.Token());
    return {asked.probe, last_refusal_};
  } catch (const OperationCancelled&) {
    if (token.IsCancelled() || limit.Reason() != CancelReason::kDeadline) throw;
    Forget();
    log_.Write(kTicket, "before the start: the gate did not answer within " +
                            std::to_string(kProbeLimit.count() / 1000) +
                            " s; the start is refused");
    return {TicketProbe::Unreachable, TicketRefusal::Unreachable};
  }
}

std::optional<LoginOutcome> HttpTicketSource::AskOutcomeAsync(std::string_view account,
                                                              std::span<const std::uint8_t> ticket,
                                                              const CancelToken& token) {
  static constexpr char kDigits[] = "0123456789abcdef";
  try {
    // The body holds the ticket: it is built in wiped memory.
    SecretBytes body(std::size_t{0});
    {
      std::string text = "{\"account\":" + Json(std::string(account)).dump() + ",\"ticket\":\"";
      std::string tail = "\"}";
      SecretBytes built(text.size() + 2 * ticket.size() + tail.size());
      auto* out = built.data();
      out = std::copy(text.begin(), text.end(), out);
      for (std::uint8_t b : ticket) {
        *out++ = static_cast<std::uint8_t>(kDigits[b >> 4]);
        *out++ = static_cast<std::uint8_t>(kDigits[b & 15]);
      }
      std::copy(tail.begin(), tail.end(), out);
      body = std::move(built);
    }
    GateAnswer answer = http_->Post(outcome_url_, body.view(), token);
    if (answer.status != 200) {
      log_.Write(kOutcome, "the gate's outcome route answered " + StatusText(answer.status) +
                               "; nothing is known");
      return std::nullopt;
    }
    if (!answer.body) {
      log_.Write(kOutcome, "the gate's outcome answer was longer than " +
                               std::to_string(kAnswerCap) + " bytes; nothing is known");
      return std::nullopt;
    }
    Json json = ParseJson(answer.body);
    if (json.is_object()) {
      auto state = json.find("state");
      if (state != json.end() && state->is_string()) {
        return LoginOutcomes::Parse(state->get_ref<const std::string&>());
      }
    }
    log_.Write(kOutcome, "the gate's outcome answer named no state; nothing is known");
    return std::nullopt;
  } catch (const OperationCancelled&) {
    throw;
  } catch (const std::exception& e) {
    log_.Write(kOutcome, "the gate's outcome route could not be reached: " + DescribeException(e) +
                             "; nothing is known");
    return std::nullopt;
  }
}

}  // namespace kova::gate
