/*
 * Parses and checks the signed head document, which points at the current manifest and may carry a
 * next release, world statuses and a stream id. Verify checks the signature first. Parse then
 * validates the canonical JSON field by field and throws a RefusedException on any breach.
 * CheckFresh compares the issue and expiry times with now and with the newest issue time already
 * accepted. The Clock overload converts the clock to Unix seconds and then does the same.
 */
#include "updater/documents/head.h"

#include "updater/documents/canonical_json.h"
#include "updater/documents/chunk_table.h"
#include "updater/documents/json_schema.h"
#include "updater/documents/kova_sign.h"
#include "updater/documents/updater_errors.h"

namespace kova::updater {
namespace {

constexpr std::string_view kWorldIdRule = "(1-32 of a-z, 0-9, -; not starting with -)";

[[noreturn]] void Refuse(const std::string& message) { throw RefusedException(message); }

// The range is 1..2^53-1, the integers a double holds exactly; it is used for times and versions.
bool IsSafeInteger(const JsonValue& v) {
  return ChunkTable::IsIntegerIn(v, 1, ChunkTable::kMaxSafeInteger);
}

bool ReadBool(const JsonValue& doc, std::string_view key) {
  const JsonValue& v = doc[key];
  if (v.Kind() != JsonKind::Bool) Refuse(std::string(key) + " must be true or false");
  return v.AsBool();
}

// `name` prefixes every message, e.g. "head.next.version must be an integer in 1..2^53-1", so a
// bad manifest reference and a bad next reference refuse with different texts.
ReleaseRef ReadReleaseRef(const JsonValue& ref, const std::string& name) {
  Schema::Keys(ref, name, {"sha256", "size", "version"}, {}, Schema::Refuse, KeyCheck::kExact);
  if (!Schema::IsHex64(ref["sha256"])) Refuse(name + ".sha256 is not 64 lower-case hex");
  if (!ChunkTable::IsIntegerIn(ref["size"], 1, KovaHead::kMaxManifestSize)) {
    Refuse(name + ".size is not in 1..67108864");
  }
  if (!IsSafeInteger(ref["version"])) {
    Refuse(name + ".version must be an integer in 1..2^53-1");
  }
  return ReleaseRef{ref["sha256"].Utf8(), ref["size"].Int(), ref["version"].Int()};
}

std::shared_ptr<const WorldStatusMap> ReadWorlds(const JsonValue& worlds) {
  // An empty object is refused, and so is one with more than kMaxWorlds members.
  if (worlds.Kind() != JsonKind::Object || worlds.Members().empty() ||
      worlds.Members().size() > KovaHead::kMaxWorlds) {
    Refuse("head.worlds must be an object of 1..32 worlds");
  }
  auto map = std::make_shared<WorldStatusMap>();
  for (const auto& [key, value] : worlds.Members()) {
    const std::string id = Utf8OfText(key);
    if (!KovaHead::IsWorldId(id)) {
      Refuse("head.worlds holds a key that is not a world id " + std::string(kWorldIdRule));
    }
    if (value.Kind() == JsonKind::String && value.Text() == "up") {
      map->emplace(id, WorldStatus::Up);
    } else if (value.Kind() == JsonKind::String && value.Text() == "maintenance") {
      map->emplace(id, WorldStatus::Maintenance);
    } else {
      Refuse("head.worlds[" + id + "] must be one of up, maintenance");
    }
  }
  return map;
}

const std::shared_ptr<const WorldStatusMap>& NoWorlds() {
  // The map is allocated once and never freed, so the returned reference stays valid even during
  // static destruction. Every head without worlds shares this one empty map.
  static const auto* empty = new std::shared_ptr<const WorldStatusMap>(
      std::make_shared<const WorldStatusMap>());
  return *empty;
}

}  // namespace

std::string_view NameOf(WorldStatus status) {
  switch (status) {
    case WorldStatus::Up: return "Up";
    case WorldStatus::Maintenance: return "Maintenance";
  }
  // This is reached only for a value outside the two named statuses.
  return "Unknown";
}

Head KovaHead::Parse(std::string_view bytes) {
  // The size limit comes before parsing, so oversized input is never parsed.
  if (bytes.size() > kMaxBytes) Refuse("head is larger than 65536 bytes");
  const JsonValue doc = CanonicalJson::Parse(bytes, "head");
  if (doc.Kind() != JsonKind::Object) Refuse("head is not an object");
  if (!ChunkTable::IsIntegerIn(doc["format"], 1, 2)) Refuse("format is not 1 or 2");
  Head head;
  head.format_ = static_cast<std::int32_t>(doc["format"].Int());
  const Schema::KeyList required = {"format",      "kind", "issued", "expires",
                                    "maintenance", "kill", "notes",  "manifest"};
  Schema::KeyList optional;
  // Only format 2 passes next, worlds and stream to Schema::Keys as optional keys.
  if (head.format_ == 2) optional = {"next", "worlds", "stream"};
  Schema::Keys(doc, "head", required, optional, Schema::Refuse, KeyCheck::kExact);

  const JsonValue& kind = doc["kind"];
  if (kind.Kind() != JsonKind::String || kind.Text() != "kova-head") {
    Refuse("kind is not 'kova-head'");
  }
  for (std::string_view key : {"issued", "expires"}) {
    if (!IsSafeInteger(doc[key])) {
      Refuse(std::string(key) + " must be an integer in 1..2^53-1 (Unix seconds)");
    }
  }
  head.issued_ = doc["issued"].Int();
  head.expires_ = doc["expires"].Int();
  // Both ends are at most 2^53-1, so the difference cannot overflow. Equal times give 0 and are
  // refused, and so is an expiry before the issue time.
  const std::int64_t lifetime = head.expires_ - head.issued_;
  if (lifetime < 1 || lifetime > kMaxLifetime) {
    Refuse("expires - issued is " + std::to_string(lifetime) +
           " s; it must be in 1..604800 (7 days)");
  }
  head.maintenance_ = ReadBool(doc, "maintenance");
  head.kill_ = ReadBool(doc, "kill");
  const JsonValue& notes = doc["notes"];
  if (notes.Kind() != JsonKind::String) Refuse("notes are not a string");
  if (auto problem = NotesProblem(std::u16string_view(notes.String()))) Refuse(*problem);
  head.notes_ = notes.Utf8();

  head.manifest_ = ReadReleaseRef(doc["manifest"], "head.manifest");
  if (const JsonValue* next = doc.Find("next")) {
    ReleaseRef ref = ReadReleaseRef(*next, "head.next");
    // A next release must move forward, with a higher version and a different manifest hash than
    // the current one.
    if (ref.version <= head.manifest_.version) {
      Refuse("head.next.version is not above head.manifest.version");
    }
    if (ref.sha256 == head.manifest_.sha256) {
      Refuse("head.next names the same manifest as head.manifest");
    }
    head.next_ = std::move(ref);
  }
  const JsonValue* worlds = doc.Find("worlds");
  // A missing worlds key gives the shared empty map, so after Parse worlds_ is never null.
  head.worlds_ = worlds != nullptr ? ReadWorlds(*worlds) : NoWorlds();
  if (const JsonValue* stream = doc.Find("stream")) {
    if (stream->Kind() != JsonKind::String || !IsWorldId(stream->Utf8())) {
      Refuse("head.stream is not a stream id " + std::string(kWorldIdRule));
    }
    head.stream_ = stream->Utf8();
  }
  return head;
}

void KovaHead::CheckFresh(const Head& head, std::int64_t now, std::int64_t min_issued) {
  // Expiry is exclusive: when now equals expires, the head is already refused.
  if (now >= head.Expires()) {
    Refuse("head expired at " + std::to_string(head.Expires()) + ", it is now " +
           std::to_string(now));
  }
  if (head.Issued() - kMaxFutureIssue > now) {  // issued <= 2^53: cannot overflow
    Refuse("head issued at " + std::to_string(head.Issued()) +
           ", more than a day in the future of " + std::to_string(now));
  }
  // A head older than min_issued is treated as a replay; one issued at exactly min_issued passes.
  if (head.Issued() < min_issued) {
    Refuse("head issued at " + std::to_string(head.Issued()) +
           " is older than one already accepted (" + std::to_string(min_issued) + "): replayed");
  }
}

Head KovaHead::Verify(std::string_view head, std::string_view signature,
                      const KeyRing& status_keys, std::int64_t now, std::int64_t min_issued) {
  // The signature is checked over the raw bytes before any parsing, so unsigned input never
  // reaches Parse. Freshness comes last because it needs the parsed times.
  WithContext("head.sig",
              [&] { return KovaSign::Verify(KovaSign::kHeadType, head, signature, status_keys, 1); });
  Head parsed = Parse(head);
  CheckFresh(parsed, now, min_issued);
  return parsed;
}

Head KovaHead::Verify(std::string_view head, std::string_view signature,
                      const KeyRing& status_keys, const Clock& clock, std::int64_t min_issued) {
  return Verify(head, signature, status_keys, UnixNow(clock), min_issued);
}

std::int64_t KovaHead::UnixNow(const Clock& clock) {
  const std::int64_t millis = ToUnixMillis(clock.UtcNow());
  // This rounds toward negative infinity, not zero: 1500 ms gives 1 s, -1500 ms gives -((1500 +
  // 999) / 1000) = -2, and -1000 ms gives -1.
  return millis >= 0 ? millis / 1000 : -((-millis + 999) / 1000);
}

}  // namespace kova::updater
