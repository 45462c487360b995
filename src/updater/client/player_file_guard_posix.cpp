#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "updater/client/player_file_guard.h"

namespace kova::updater {

std::optional<std::string> PlayerFileGuard::LinkCount(const Path& path, std::uint32_t* count) {
  // O_PATH | O_NOFOLLOW opens a link itself, as the Windows side opens a reparse point.
  const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return "cannot be opened to count its names (error " + std::to_string(errno) + ")";
  }
  struct stat info {};
  const int status = ::fstat(fd, &info);
  const int error = errno;
  ::close(fd);
  if (status != 0) return "its names cannot be counted (error " + std::to_string(error) + ")";
  if (S_ISLNK(info.st_mode)) return std::string(kLinkSentence);
  *count = static_cast<std::uint32_t>(info.st_nlink);
  return std::nullopt;
}

}  // namespace kova::updater
