// A ZIP of a client folder that the player hands in: its entries serve release files chunk by
// chunk, read in order from the compressed stream without extracting anything.
//
//   std::string problem;
//   if (auto pack = ClientPack::Open(zip, problem)) {
//     if (auto reader = pack->Read(file)) auto raw = reader->Next(chunk);   // none: look elsewhere
//   }
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/documents/chunk_table.h"

struct zip;
struct zip_file;

namespace kova::updater {

// One open entry of a pack, read strictly in chunk order by one worker.
class PackReader {
 public:
  PackReader(zip* archive, zip_file* entry) : archive_(archive), entry_(entry) {}
  ~PackReader();
  PackReader(const PackReader&) = delete;
  PackReader& operator=(const PackReader&) = delete;

  // The next raw_size bytes when they hash to the chunk's raw SHA-256. A short or failed read
  // breaks the reader (every later call answers none); a mismatch does not, since exactly one
  // chunk was consumed and the next stays aligned.
  std::optional<std::vector<std::uint8_t>> Next(const ChunkEntry& chunk);
  bool Broken() const noexcept { return broken_; }

 private:
  zip* archive_;
  zip_file* entry_;
  bool broken_ = false;
};

class ClientPack {
 public:
  using Path = std::filesystem::path;

  static constexpr std::int64_t kMaxEntries = 100'000;

  // None with `problem` set when the file cannot serve as a pack.
  static std::optional<ClientPack> Open(const Path& path, std::string& problem);

  // Backslashes to '/', leading "./" pairs dropped, ASCII letters folded.
  static std::string Normalise(std::string_view name);

  const Path& PathOf() const noexcept { return path_; }
  // Including its trailing '/'; empty unless every file entry lies under one top folder.
  const std::string& Root() const noexcept { return root_; }

  // The stored entry name that serves a release path; none when absent or ambiguous.
  std::optional<std::string> Find(std::string_view release_path) const;
  // The entry of a release path opened for reading (the archive is opened again for each file,
  // so none stays open between files); none when it cannot be.
  std::unique_ptr<PackReader> Read(std::string_view release_path) const;

 private:
  ClientPack() = default;

  Path path_;
  // Normalised name -> stored name; none for a name that occurs twice.
  std::map<std::string, std::optional<std::string>, std::less<>> index_;
  std::string root_;
};

}  // namespace kova::updater
