// Client packs for tests: ZIP archives of a client folder in the layouts players hand in
// (flat, wrapped in one top folder, with "./" or backslash names, names differing in case).
//
//   WriteZip(path, PackEntries(release.files, "Telvora/"));
//   WriteZip(path, {{"system/L2.exe", a}, {"SYSTEM/l2.exe", b}});     // ambiguous names
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "testkit/release/release_builder.h"

namespace kova::testkit {

struct ZipEntry {
  std::string name;     // stored as given; a trailing '/' makes a folder entry
  std::string content;
};

enum class ZipMethod { kDeflate, kStore };

// Writes the archive (replacing any file there). Throws std::runtime_error on failure.
void WriteZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries,
              ZipMethod method = ZipMethod::kDeflate);

// The release's files as entries, each name prefixed with `prefix` ("" for a flat pack,
// "Telvora/" for one wrapped in a folder, "./" for dotted names).
std::vector<ZipEntry> PackEntries(const std::vector<FileSpec>& files,
                                  const std::string& prefix = "");

// `count` empty files named "f<i>" (for the entry-count cap).
std::vector<ZipEntry> ManyEntries(std::size_t count);

}  // namespace kova::testkit
