// Where a game client folder may lie: pure rules over path texts and the known folders, answering
// the player's message or none.
#pragma once

#include <string_view>

#include "core/known_folders.h"
#include "texts/sentence.h"

namespace kova::core {

class ClientFolderRules {
 public:
  ClientFolderRules() = delete;

  // The first general rule the path breaks, or nullptr. A rule always answers the same object.
  static const texts::Sentence* Problem(std::string_view path,
                                        const KnownFolders& known = KnownFolders::Here());

  // Problem, then the rules about the launcher's per-user folder and the temporary folder (an
  // empty temporary folder turns its rule off).
  static const texts::Sentence* LauncherFolderProblem(
      std::string_view path, std::string_view per_user_folder, std::string_view temp_folder,
      const KnownFolders& known = KnownFolders::Here());

  // `path` (a trimmed full path) is `root` or lies inside it; ASCII case is ignored.
  static bool IsWithin(std::string_view path, std::string_view root,
                       PathForm form = HostPathForm());
};

}  // namespace kova::core
