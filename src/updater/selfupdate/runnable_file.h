// Marks a newly created launcher executable as runnable where the platform keeps such a mark.
#pragma once

#include <filesystem>

#include "base/files.h"

namespace kova::updater {

void MakeRunnable(files::File& file, const std::filesystem::path& path);

}  // namespace kova::updater
