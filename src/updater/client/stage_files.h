// Staging turns a manifest's description of a file into a verified copy in a staging folder,
// ready to be swapped in. Files are staged in parallel; chunks are fetched ahead of the writer
// within the sources' one fetch window, and written strictly in file order.
//
//   StagingFolder folder{[&](auto sha) { return txn.ReadyPath(sha); },
//                        [&](int n) { return txn.ScratchPath(n); }};
//   StageAll(folder, replacements, sources, adopted, reporter, token);
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/crypto/crypto.h"
#include "base/files.h"
#include "updater/client/chunk_sources.h"
#include "updater/documents/manifest.h"
#include "updater/hosts/updater_options.h"

namespace kova::updater {

// Where ready copies ("<sha256>.ok") and scratch files ("part-<n>") of a staging live.
struct StagingFolder {
  std::function<std::filesystem::path(std::string_view sha256)> ready_path;
  std::function<std::filesystem::path(int n)> scratch_path;
};

using ShaSet = std::set<std::string, std::less<>>;

// Stages one ready copy per distinct SHA-256 of `files`. A ready copy that verifies is kept
// (counted as already staged); one adopted from the pre-install stage is trusted as it is.
// The first failure ends the staging with that failure.
void StageAll(const StagingFolder& folder, const std::vector<FileEntry>& files,
              ChunkSources& sources, const ShaSet& adopted, const Reporter& reporter,
              const CancelToken& token);

// Assembles `file` into a new scratch file and verifies it. RefusedException "<path>: the
// assembled file does not hash to the manifest's sha256"; the scratch file is left behind for
// the next staging to clear.
void StageFile(const FileEntry& file, const std::filesystem::path& scratch, ChunkSources& sources,
               const CancelToken& token);

// Writes the file's chunks in order while later ones are fetched; the bytes written.
std::int64_t WriteChunks(const FileEntry& file, files::File& out, Sha256Hasher& hash,
                         ChunkSources& sources, PackReader* reader, const CancelToken& token);

}  // namespace kova::updater
