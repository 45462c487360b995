#include "game/elevated_start.h"

#include <utility>

#include "base/errors.h"
#include "base/path_text.h"

namespace kova::game {

RunningImageStart::RunningImageStart(std::shared_ptr<IElevatedStart> inner,
                                     const std::filesystem::path& image)
    : inner_(std::move(inner)), image_(image) {
  try {
    identity_ = files::StatNoFollow(image);
  } catch (const Exception&) {
  }
}

StartResult RunningImageStart::StartOnStaThread(const StartRequest& request) {
  const std::filesystem::path file = PathFromUtf8(request.file);
  if (file != image_ || !identity_) {
    return StartResult::Failed(0, "only the running launcher is started elevated, and " +
                                      request.file + " is not known to be it");
  }
  files::File held;
  try {
    held = files::File::Open(file, files::Access::kRead, files::Disposition::kOpenExisting,
                             files::Share::kRead);
  } catch (const Exception& e) {
    return StartResult::Failed(0, "the launcher's file " + request.file +
                                      " could not be held for the start: " + DescribeException(e));
  }
  const files::EntryInfo now = held.Info();
  if (now.volume != identity_->volume || now.file_id != identity_->file_id) {
    return StartResult::Failed(0,
                               "the launcher's file " + request.file +
                                   " was replaced since the launcher started; it was not started");
  }
  // Held until the shell has started it: no swap between the check and the start.
  return inner_->StartOnStaThread(request);
}

}  // namespace kova::game
