/*
 * Decides whether a folder is a game folder of the player's own, giving an English reason when it
 * is not. The checks run in a fixed order: an empty path, then the client folder rules against the
 * per-user and temp folders, then whether the folder shows a shared-folder marker or client files,
 * and only then the ownership probe. NotOwnGameFolderHere supplies this process's folders and
 * turns the listed exception types into a "could not be read" reason.
 */
#include "base/errors.h"
#include "base/path_text.h"
#include "base/process_info.h"
#include "core/build_channel.h"
#include "core/client_folder_rules.h"
#include "core/launcher_settings.h"
#include "texts/languages.h"
#include "updater/documents/launcher_files.h"
#include "updater/documents/quarantine_names.h"
#include "updater/state/shared_folder.h"

namespace kova::core {
namespace {

std::string Unreadable(const Exception& e) {
  return "the folder could not be read: " + DescribeException(e);
}

}  // namespace

std::optional<std::string> LauncherPlace::NotOwnGameFolder(
    const std::filesystem::path& folder, const std::filesystem::path& per_user_folder,
    const std::filesystem::path& temp_folder, const std::filesystem::path& exe_path,
    const OwnershipProbe& probe, const KnownFolders& known) {
  // Checked first, so the rules and probe never see an empty path.
  if (folder.empty()) return "the folder is unknown";
  // The refusing rule's sentence is rendered in English, so the reason is the same whatever
  // language the player chose.
  if (const texts::Sentence* problem = ClientFolderRules::LauncherFolderProblem(
          Utf8Of(folder), Utf8Of(per_user_folder), Utf8Of(temp_folder), known)) {
    return "the folder rules refuse it: " + (*problem)(texts::Texts::English());
  }
  // The executable's file set for this build channel; when there is none, a null pointer is passed
  // and the client check works without it.
  const std::optional<updater::LauncherFiles> files =
      updater::LauncherFiles::Of(exe_path, std::string(BuildChannel::Name()));
  // A folder counts as a game folder only by the marker or by client files; otherwise the probe is
  // never called.
  if (updater::SharedFolder::HasMarker(folder) ||
      updater::Quarantine::IsClientFolder(folder, false, files ? &*files : nullptr)) {
    // The probe's empty answer means the folder is the player's own; any other text is returned as
    // the reason.
    std::string answer = probe(folder);
    if (answer.empty()) return std::nullopt;
    return answer;
  }
  // Reached when the folder has neither the marker nor a client.
  return "it holds other files and no client";
}

std::optional<std::string> LauncherPlace::NotOwnGameFolderHere(const std::filesystem::path& folder,
                                                               const OwnershipProbe& probe) {
  // Only the listed exception types are caught; any other one still reaches the caller.
  try {
    return NotOwnGameFolder(folder, LauncherSettings::DefaultDirectory(), process::TempFolder(),
                            process::ExecutablePath(), probe);
  } catch (const InvalidOperationException& e) {
    return Unreadable(e);
  } catch (const IOException& e) {
    return Unreadable(e);
  } catch (const UnauthorizedAccessException& e) {
    return Unreadable(e);
  } catch (const ArgumentException& e) {
    return Unreadable(e);
  } catch (const std::filesystem::filesystem_error& e) {
    // A filesystem error's text gets the same prefix with an "IOException:" label in front.
    return "the folder could not be read: IOException: " + std::string(e.what());
  }
}

}  // namespace kova::core
