// Signed heads for tests: a good format 1 or 2 head by default, any field changed through the
// spec, anything else (a missing or extra key, a wrong type) through the edit hook.
//
//   HeadSpec spec;
//   spec.manifest = release.Ref();                    // names a built release's manifest
//   spec.format = 2; spec.worlds = {{"aden", "up"}};
//   std::string bytes = BuildHead(spec);
//   std::string sig = SignHead(bytes);                // by the status key
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "testkit/release/canonical_writer.h"

namespace kova::testkit {

// 2024-01-01T00:00:00Z, where the manual clock starts.
inline constexpr std::int64_t kTestEpoch = 1704067200;

struct ReleaseRefSpec {
  std::string sha256 = std::string(64, 'a');
  std::int64_t size = 1;
  std::int64_t version = 1;
  TkJson ToJson() const;
};

struct HeadSpec {
  std::int64_t format = 1;
  std::int64_t issued = kTestEpoch;
  std::int64_t expires = kTestEpoch + 3600;
  bool maintenance = false;
  bool kill = false;
  std::string notes = "Welcome to the new season.\nEnjoy.";
  ReleaseRefSpec manifest;
  // Format 2 only (written whenever set, so format 1 heads with them can be built too).
  std::optional<ReleaseRefSpec> next;
  std::map<std::string, std::string> worlds;  // world id -> "up" / "maintenance"; empty: absent
  std::optional<std::string> stream;
  // Runs on the finished object before it is written.
  std::function<void(TkJson::Object&)> edit;
};

TkJson::Object HeadObject(const HeadSpec& spec);
std::string BuildHead(const HeadSpec& spec = {});

// A head for `manifest` issued a minute ago by the wall clock and valid for `valid_for`, as the
// demos and benchmarks serve it (tests use the fixed test epoch instead).
HeadSpec HeadIssuedNow(const ReleaseRefSpec& manifest, std::chrono::seconds valid_for);
// The head signed by the status key.
std::string SignHead(const std::string& head_bytes);

}  // namespace kova::testkit
