// Test-only: a client folder and the manifest of a release made of given files.
#pragma once

#include <map>
#include <string>

#include "base/path_text.h"
#include "testkit/release/release_builder.h"
#include "testkit/updater/test_folder.h"
#include "updater/documents/manifest.h"

namespace kova::game::testing {

// path -> content
using Files = std::map<std::string, std::string>;

inline updater::Manifest ManifestOf(const Files& files) {
  testkit::ManifestSpec spec;
  spec.files.clear();
  for (const auto& [path, content] : files) spec.files.push_back({path, content});
  return updater::KovaManifest::Parse(testkit::BuildRelease(spec).manifest);
}

inline void Put(const updater::TestFolder& client, const Files& files) {
  for (const auto& [path, content] : files) client.Touch(path, content);
}

}  // namespace kova::game::testing
