/*
 * Runs the presence conversation with the chat client over any IDiscordStream. RunAsync connects
 * through the transport. Show then sends the handshake, waits for READY, sends the activity with a
 * fresh nonce and waits for the frame carrying that nonce. After that, DrainAsync answers pings
 * until the game ends, and a Clear command is then written without awaiting an answer. Reads go
 * through ReadAsync, which checks the 8-byte little-endian header before reading and strictly
 * parsing the payload. Writes go through WriteAsync, which holds WriteLock so frames from
 * overlapping callers never interleave. Time limits are CancelSources on the shared or owned
 * TimerService, and std::exception failures inside RunAsync end as at most one log line.
 */
#include "game/discord_presence.h"

#include <array>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <utility>

#include "base/errors.h"
#include "base/text.h"

namespace kova::game {

namespace {

using Json = nlohmann::ordered_json;

// Bytes in a frame header: a 32-bit opcode, then a 32-bit payload length.
constexpr std::size_t kHeader = 8;
// Most UTF-16 units kept in the details; see Details.
constexpr std::size_t kMaxDetails = 128;
// Deepest JSON nesting ParseStrictly accepts before refusing the payload.
constexpr int kMaxDepth = 64;

// Compact output (indent -1) in the insertion order kept by ordered_json, which the tests compare
// byte for byte.
std::string Dump(const Json& json) {
  // Invalid UTF-8 in a shown name becomes U+FFFD rather than a failure.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Loops because one stream read may return fewer bytes than asked; a read of 0 before the span is
// full means the peer closed inside a frame, reported as EndOfStreamException.
void ReadExactly(IDiscordStream& stream, std::span<std::uint8_t> buffer,
                 const CancelToken& cancel) {
  while (!buffer.empty()) {
    const std::size_t got = stream.Read(buffer, cancel);
    if (got == 0) throw EndOfStreamException("the Discord pipe ended inside a frame");
    buffer = buffer.subspan(got);
  }
}

// Little-endian: bytes 03 02 01 00 give 0x00010203.
std::uint32_t Le32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

// The payload as a JSON value, refusing duplicate keys and deep nesting.
nlohmann::json ParseStrictly(const std::vector<std::uint8_t>& payload) {
  // One set of seen keys per open object, innermost last, so the same key in sibling or nested
  // objects is still allowed.
  std::vector<std::set<std::string>> keys;
  const auto check = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    // Checked on every parse event, so a payload is refused as soon as it goes past kMaxDepth
    // levels.
    if (depth > kMaxDepth) throw FormatException("a Discord payload nested too deeply");
    if (event == Event::object_start) keys.emplace_back();
    if (event == Event::object_end) keys.pop_back();
    // A key event only comes inside an object, so keys.back() exists; a false second from insert
    // marks a repeat.
    if (event == Event::key && !keys.back().insert(parsed.get<std::string>()).second) {
      throw FormatException("a Discord payload with a repeated key");
    }
    // Returning true keeps every value; the callback vetoes only by throwing.
    return true;
  };
  try {
    return nlohmann::json::parse(payload.begin(), payload.end(), check);
  } catch (const nlohmann::json::exception&) {
    throw FormatException("a Discord payload that is not JSON");
  }
}

// None when the key is missing or its value is not a string, e.g. "evt":null.
std::optional<std::string> StringAt(const nlohmann::json& root, const char* key) {
  const auto it = root.find(key);
  if (it == root.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string TypeNameOf(const std::exception& e) {
  // Our own exceptions report their type name, e.g. FormatException; any other std::exception logs
  // as plain Exception.
  if (const auto* ours = dynamic_cast<const Exception*>(&e)) return std::string(ours->TypeName());
  return "Exception";
}

}  // namespace

// own_timers_ is declared before timers_, so it is already built when timers_ takes its pointer;
// with a caller's service, own_timers_ stays null.
DiscordPresence::DiscordPresence(std::shared_ptr<IDiscordTransport> transport,
                                 std::string application_id, LauncherLog& log, TimerService* timers,
                                 PresenceTimes times)
    : transport_(std::move(transport)),
      application_id_(std::move(application_id)),
      log_(log),
      own_timers_(timers ? nullptr : std::make_unique<TimerService>()),
      timers_(timers ? timers : own_timers_.get()),
      times_(times) {}

// Example: Frame(3, "{}") gives 03 00 00 00 02 00 00 00 followed by the two payload bytes.
std::vector<std::uint8_t> DiscordPresence::Frame(std::uint32_t op, std::string_view payload) {
  std::vector<std::uint8_t> frame;
  frame.reserve(kHeader + payload.size());
  // Appends value low byte first.
  const auto put = [&](std::uint32_t value) {
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  put(op);
  put(static_cast<std::uint32_t>(payload.size()));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

std::string DiscordPresence::Handshake(std::string_view application_id) {
  Json json;
  json["v"] = 1;
  json["client_id"] = application_id;
  return Dump(json);
}

std::string DiscordPresence::Activity(std::uint32_t process_id, std::string_view shown_name,
                                      std::int64_t start_seconds, std::string_view nonce) {
  Json activity = Json::object();
  // The details key is left out entirely when Details gives none, e.g. for a one-character name.
  if (const auto details = Details(shown_name)) activity["details"] = *details;
  activity["timestamps"]["start"] = start_seconds;
  activity["assets"]["large_image"] = "telvora";
  activity["assets"]["large_text"] = "Telvora";
  Json json;
  json["cmd"] = "SET_ACTIVITY";
  json["args"]["pid"] = process_id;
  json["args"]["activity"] = std::move(activity);
  json["nonce"] = nonce;
  return Dump(json);
}

// Without an activity under args, this SET_ACTIVITY is the clearing command RunAsync sends when
// the game ends.
std::string DiscordPresence::Clear(std::uint32_t process_id, std::string_view nonce) {
  Json json;
  json["cmd"] = "SET_ACTIVITY";
  json["args"]["pid"] = process_id;
  json["nonce"] = nonce;
  return Dump(json);
}

std::optional<std::string> DiscordPresence::Details(std::string_view shown_name) {
  // Works in UTF-16 units because the 128 limit is counted in them.
  std::u16string units = text::Utf8ToUtf16(shown_name);
  // White space is in the basic plane, so unit by unit is exact.
  std::size_t first = 0;
  std::size_t end = units.size();
  while (first < end && text::IsWhiteSpace(units[first])) ++first;
  while (end > first && text::IsWhiteSpace(units[end - 1])) --end;
  // Example: "  Solmere  " has 11 units, giving first 2 and end 9, which leaves the 7 units of
  // Solmere.
  units = units.substr(first, end - first);
  if (units.size() > kMaxDetails) {
    // A high surrogate at unit 127 would leave half a pair, so the cut moves one unit back. With
    // 127 'a' and then an emoji, the high half sits at index 127 and 127 units remain. With 126
    // 'a', the low half is at 127 and the emoji stays whole.
    const bool splits_pair = units[kMaxDetails - 1] >= 0xD800 && units[kMaxDetails - 1] <= 0xDBFF;
    units.resize(splits_pair ? kMaxDetails - 1 : kMaxDetails);
  }
  // Fewer than 2 units after trimming and cutting gives no details; a lone emoji is 2 units and is
  // kept.
  if (units.size() < 2) return std::nullopt;
  return text::Utf16ToUtf8(units);
}

std::string DiscordPresence::NewNonce() {
  // One engine per thread, seeded once from random_device, so concurrent callers share no
  // generator state.
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  std::array<std::uint8_t, 16> bytes;
  // Two 64-bit draws fill the 16 bytes, each spread low byte first.
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    const std::uint64_t value = engine();
    for (std::size_t j = 0; j < 8; ++j) bytes[i + j] = static_cast<std::uint8_t>(value >> (8 * j));
  }
  // Version 4: the high nibble of byte 6 becomes 4, the first digit of the third group.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  // Variant: the top two bits of byte 8 become 10, so the fourth group starts with 8, 9, a or b.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string nonce;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 hex digits, 36 characters in
    // all.
    if (i == 4 || i == 6 || i == 8 || i == 10) nonce += '-';
    nonce += kHex[bytes[i] >> 4];
    nonce += kHex[bytes[i] & 0x0F];
  }
  return nonce;
}

void DiscordPresence::WriteLock::Acquire(const CancelToken& cancel) {
  // Refuses at once when already cancelled, even if the lock is free.
  cancel.ThrowIfCancelled();
  // The callback takes mu_ before notifying, so a waiter cannot check the predicate, miss the
  // notify and then sleep. It is registered before the wait, so cancellation during the wait wakes
  // it.
  CancelRegistration wake = cancel.OnCancel([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  // Wakes when the holder releases or when cancel fires; cancellation wins even if the lock came
  // free at the same moment.
  cv_.wait(lock, [&] { return !held_ || cancel.IsCancelled(); });
  if (cancel.IsCancelled()) throw OperationCancelled();
  held_ = true;
}

void DiscordPresence::WriteLock::Release() {
  {
    std::lock_guard lock(mu_);
    held_ = false;
  }
  // Notifying after unlocking lets a woken waiter take mu_ without blocking on it again.
  cv_.notify_all();
}

void DiscordPresence::WriteAsync(IDiscordStream& stream, std::uint32_t op, std::string_view payload,
                                 const CancelToken& cancel) {
  // Built before the lock is taken, so the lock covers only the write itself.
  const std::vector<std::uint8_t> frame = Frame(op, payload);
  write_lock_.Acquire(cancel);
  try {
    stream.Write(frame, cancel);
  } catch (...) {
    write_lock_.Release();
    throw;
  }
  write_lock_.Release();
}

DiscordReceived DiscordPresence::ReadAsync(IDiscordStream& stream, const CancelToken& cancel) {
  std::array<std::uint8_t, kHeader> header;
  ReadExactly(stream, header, cancel);
  DiscordReceived received;
  received.op = Le32(header.data());
  const std::uint32_t length = Le32(header.data() + 4);
  // Decided from the header alone, so a bad opcode or an oversize length fails without allocating
  // or waiting for payload bytes that may never come.
  if (received.op > kPong || length > kMaxPayload) {
    throw FormatException("a bad frame from Discord");
  }
  received.payload.resize(length);
  ReadExactly(stream, received.payload, cancel);
  // An empty payload, as an empty ping carries, skips parsing and leaves evt and nonce empty.
  if (length == 0) return received;
  const nlohmann::json root = ParseStrictly(received.payload);
  // A JSON root that is not an object, such as an array, is accepted but yields no evt or nonce.
  if (root.is_object()) {
    received.evt = StringAt(root, "evt");
    received.nonce = StringAt(root, "nonce");
  }
  return received;
}

// Reads under the caller's cancel with no time budget, so a held presence may wait any length of
// time between pings.
bool DiscordPresence::DrainAsync(IDiscordStream& stream, const CancelToken& cancel) {
  try {
    for (;;) {
      DiscordReceived frame = ReadAsync(stream, cancel);
      if (frame.op == kClose) return false;
      if (frame.op == kPing) {
        WriteAsync(stream, kPong,
                   {reinterpret_cast<const char*>(frame.payload.data()), frame.payload.size()},
                   cancel);
      }
    }
  } catch (const OperationCancelled&) {
    // True only when the caller's cancel fired; any other OperationCancelled counts as the stream
    // failing.
    return cancel.IsCancelled();
  } catch (const std::exception&) {
    // Bad frames, the end of the stream and write errors all end the hold with false, so RunAsync
    // sends no clear.
    return false;
  }
}

bool DiscordPresence::Show(IDiscordStream& stream, std::uint32_t process_id,
                           std::string_view shown_name, UtcTime start, const CancelToken& cancel,
                           bool& waiting) {
  // One budget for the handshake and the activity's answer together.
  CancelSource budget(*timers_, {cancel});
  // Linked to cancel, so the game ending also stops these waits; RunAsync reports only the
  // budget's own expiry as no answer.
  budget.CancelAfter(times_.answer_time);
  // Tells RunAsync that an OperationCancelled from here on may be the budget running out.
  waiting = true;
  WriteAsync(stream, kHandshake, Handshake(application_id_), budget.Token());
  const DiscordReceived ready = ReadAsync(stream, budget.Token());
  // The event must be exactly READY; a lowercase ready or a ping here ends the run with the opcode
  // logged.
  if (ready.op != kFrame || ready.evt != "READY") {
    log_.Write(kDiscordLog, "refused the handshake (op " + std::to_string(ready.op) + ")");
    return false;
  }
  const std::string nonce = NewNonce();
  // Whole seconds, rounded down: 1765650000999 ms gives 1765650000.
  const std::int64_t start_seconds =
      std::chrono::floor<std::chrono::seconds>(start.time_since_epoch()).count();
  WriteAsync(stream, kFrame, Activity(process_id, shown_name, start_seconds, nonce),
             budget.Token());
  for (;;) {
    const DiscordReceived answer = ReadAsync(stream, budget.Token());
    if (answer.op == kClose) {
      log_.Write(kDiscordLog, "closed by Discord");
      return false;
    }
    // Pings get their own payload back, and the loop keeps waiting under the same budget.
    if (answer.op == kPing) {
      WriteAsync(stream, kPong,
                 {reinterpret_cast<const char*>(answer.payload.data()), answer.payload.size()},
                 budget.Token());
      continue;
    }
    // Frames with another nonce, and other opcodes such as a handshake or pong, are skipped. The
    // frame with this nonce accepts the activity unless its evt is exactly ERROR, so a missing or
    // null evt counts as accepted.
    if (answer.op == kFrame && answer.nonce == nonce) {
      if (answer.evt == "ERROR") {
        log_.Write(kDiscordLog, "activity refused");
        return false;
      }
      // From here on, an OperationCancelled reaching RunAsync is no longer read as a missing
      // answer.
      waiting = false;
      return true;
    }
  }
}

void DiscordPresence::RunAsync(std::uint32_t process_id, std::string shown_name, UtcTime start,
                               CancelToken cancel) {
  std::unique_ptr<IDiscordStream> stream;
  try {
    // A cancelled connect ends silently; other failures log their type.
    stream = transport_->ConnectAsync(cancel);
  } catch (const OperationCancelled&) {
    return;
  } catch (const std::exception& e) {
    log_.Write(kDiscordLog, "failed: " + TypeNameOf(e));
    return;
  }
  // A null stream means no chat client was reached.
  if (!stream) {
    log_.Write(kDiscordLog, "not running");
    return;
  }
  bool waiting = false;
  try {
    if (Show(*stream, process_id, shown_name, start, cancel, waiting)) {
      log_.Write(kDiscordLog, "activity set");
      if (DrainAsync(*stream, cancel)) {
        // The game ended: clear the activity without waiting for an answer.
        CancelSource clear(*timers_);
        clear.CancelAfter(times_.clear_time);
        WriteAsync(*stream, kFrame, Clear(process_id, NewNonce()), clear.Token());
      }
    }
  } catch (const OperationCancelled&) {
    // Logs only when the budget expired, with waiting still set and the game not ended; a cancel
    // during the handshake stays silent.
    if (waiting && !cancel.IsCancelled()) log_.Write(kDiscordLog, "no answer");
  } catch (const std::exception& e) {
    log_.Write(kDiscordLog, "failed: " + TypeNameOf(e));
  }
  // Reached after both catches, so the stream is closed whether the run succeeded, failed or was
  // cancelled.
  stream->Close();
}

}  // namespace kova::game
