/*
 * Writes ZIP archives with libzip from in-memory entries, and builds entry lists from release
 * files or as a number of empty files. Names ending in '/' become folder entries; every other
 * entry is added from its content buffer and then given the chosen compression method. Nothing
 * reaches disk until zip_close, which is why the entries must stay alive until WriteZip returns.
 */
#include "testkit/release/zip_pack.h"

#include <zip.h>

#include <memory>
#include <stdexcept>

namespace kova::testkit {
namespace {

// Reads the libzip error text before zip_discard frees the archive; discarding also leaves the
// partial archive unwritten.
[[noreturn]] void Fail(zip_t* archive, const std::string& what) {
  std::string message = what + ": " + zip_strerror(archive);
  zip_discard(archive);
  throw std::runtime_error(message);
}

}  // namespace

void WriteZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries,
              ZipMethod method) {
  int error = 0;
  zip_t* archive = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("cannot create " + path.string());
  for (const ZipEntry& e : entries) {
    if (!e.name.empty() && e.name.back() == '/') {
      if (zip_dir_add(archive, e.name.c_str(), ZIP_FL_ENC_UTF_8) < 0) Fail(archive, e.name);
      continue;
    }
    // libzip reads the buffer when the archive is closed, so the entries must outlive it.
    zip_source_t* source = zip_source_buffer(archive, e.content.data(), e.content.size(), 0);
    if (source == nullptr) Fail(archive, e.name);
    const zip_int64_t index =
        zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      // When zip_file_add fails the source still belongs to the caller, so it is freed here before
      // Fail throws.
      zip_source_free(source);
      Fail(archive, e.name);
    }
    // Compression is chosen per entry after it has been added; folder entries skipped this step
    // above.
    const zip_int32_t comp = method == ZipMethod::kStore ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), comp, 0) < 0) {
      Fail(archive, e.name);
    }
  }
  if (zip_close(archive) < 0) Fail(archive, "close " + path.string());
}

std::vector<ZipEntry> PackEntries(const std::vector<FileSpec>& files, const std::string& prefix) {
  std::vector<ZipEntry> entries;
  for (const FileSpec& f : files) entries.push_back({prefix + f.path, f.content});
  return entries;
}

std::vector<ZipEntry> ManyEntries(std::size_t count) {
  std::vector<ZipEntry> entries;
  entries.reserve(count);
  // Names run f0, f1, ... up to f<count-1>; a count of 0 gives an empty list.
  for (std::size_t i = 0; i < count; ++i) entries.push_back({"f" + std::to_string(i), {}});
  return entries;
}

}  // namespace kova::testkit
