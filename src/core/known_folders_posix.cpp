/*
 * Finds the home folder on POSIX systems, first from HOME and then from the password database
 * entry of the effective user. There are no start-menu or system folders here, so the known folder
 * set carries only the path form.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "base/path_text.h"
#include "core/known_folders.h"

namespace kova::core {

PathForm HostPathForm() { return PathForm::kPosix; }

const KnownFolders& KnownFolders::Here() {
  static const KnownFolders known{.form = PathForm::kPosix};
  return known;
}

namespace known_folders {

std::filesystem::path StartMenuPrograms() { return {}; }

std::filesystem::path Profile() {
  // HOME counts only when it is absolute; an unset, empty or relative value falls through to the
  // password database.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return PathFromUtf8(home);
  }
  // A fixed 16 KiB scratch buffer for getpwuid_r; if the entry needs more, the call fails and the
  // result is empty.
  std::vector<char> buffer(16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return PathFromUtf8(found->pw_dir);
  }
  // Empty when neither source gives an absolute path.
  return {};
}

}  // namespace known_folders
}  // namespace kova::core
