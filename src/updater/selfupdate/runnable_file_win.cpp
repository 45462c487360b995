#include "updater/selfupdate/runnable_file.h"

namespace kova::updater {

// Windows runs any file with an executable's name.
void MakeRunnable(files::File&, const std::filesystem::path&) {}

}  // namespace kova::updater
