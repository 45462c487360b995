/*
 * Opens a libzip read source over the whole file at its native path.
 */
#include "updater/client/zip_source.h"

namespace kova::updater {

zip_source_t* OpenZipSource(const std::filesystem::path& path, zip_error_t* error) {
  return zip_source_file_create(path.c_str(), 0, -1, error);
}

}  // namespace kova::updater
