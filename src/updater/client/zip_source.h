// The platform's way of opening a ZIP file by a path that may hold any Unicode name.
#pragma once

#include <zip.h>

#include <filesystem>

namespace kova::updater {

// A read source over the file at `path`, or null with `error` set.
zip_source_t* OpenZipSource(const std::filesystem::path& path, zip_error_t* error);

}  // namespace kova::updater
