/*
 * Turns a HeadSpec into head bytes. HeadObject fills an object map with the fixed fields and adds
 * next, worlds and stream only when they are set. The spec's edit hook then changes the finished
 * map, and BuildHead writes it canonically.
 */
#include "testkit/release/head_builder.h"

#include "testkit/release/envelope_writer.h"

namespace kova::testkit {

TkJson ReleaseRefSpec::ToJson() const {
  return TkJson().Set("sha256", sha256).Set("size", size).Set("version", version);
}

TkJson::Object HeadObject(const HeadSpec& spec) {
  TkJson::Object o;
  o["format"] = spec.format;
  o["kind"] = "kova-head";
  o["issued"] = spec.issued;
  o["expires"] = spec.expires;
  o["maintenance"] = spec.maintenance;
  o["kill"] = spec.kill;
  o["notes"] = spec.notes;
  o["manifest"] = spec.manifest.ToJson();
  if (spec.next) o["next"] = spec.next->ToJson();
  if (!spec.worlds.empty()) {
    TkJson::Object worlds;
    for (const auto& [id, status] : spec.worlds) worlds[id] = status;
    o["worlds"] = std::move(worlds);
  }
  if (spec.stream) o["stream"] = *spec.stream;
  // Runs last, so it can remove or replace any field written above.
  if (spec.edit) spec.edit(o);
  return o;
}

std::string BuildHead(const HeadSpec& spec) { return TkJson(HeadObject(spec)).Write(); }

std::string SignHead(const std::string& head_bytes) {
  return WriteEnvelope(kHeadType, head_bytes, {.signers = {&TestKey::Status()}});
}

HeadSpec HeadIssuedNow(const ReleaseRefSpec& manifest, std::chrono::seconds valid_for) {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  HeadSpec head;
  head.manifest = manifest;
  // With valid_for of 3600 s the head spans 3660 s, from 60 s before now to an hour after now; the
  // other fields keep the spec defaults.
  head.issued = now - 60;
  head.expires = now + valid_for.count();
  return head;
}

}  // namespace kova::testkit
