// Which of a folder's entries are the player's: the first-time decision and the update run's
// shared-folder step, which keeps the marker and its copy in the state folder in step.
#include "updater/client/shared_state.h"

#include "base/files.h"
#include "base/path_text.h"
#include "updater/documents/manifest.h"
#include "updater/documents/quarantine_names.h"
#include "updater/documents/updater_errors.h"
#include "updater/state/local_state.h"
#include "updater/state/shared_folder.h"

namespace kova::updater {

// The folder's entries to record as the player's, or none. A folder with a known release record is
// never shared, and an empty snapshot leaves nothing to protect. Without the game present, every
// entry is the player's; with it, game folders, player folders and files the manifest gives a tier
// are dropped, and if nothing remains the folder is not shared.
std::optional<std::vector<std::string>> SharedFolder::WouldShare(const Path& folder, bool known,
                                                                 const LauncherFiles* files) {
  if (known) return std::nullopt;
  std::vector<std::string> snapshot = Snapshot(folder, files);
  if (snapshot.empty()) return std::nullopt;
  if (!Quarantine::IsClientFolder(folder, false, files)) return snapshot;
  // The game is already there: its own folders and the player's game files are not entries of
  // the player's.
  std::vector<std::string> entries;
  for (std::string& name : snapshot) {
    const std::string plain = Plain(name);
    if (Quarantine::IsGameFolder(plain) || KovaManifest::IsPlayerDir(plain) ||
        KovaManifest::TierOf(plain)) {
      continue;
    }
    entries.push_back(std::move(name));
  }
  if (entries.empty()) return std::nullopt;
  return entries;
}

std::optional<OrdinalSet> SharedState(const std::filesystem::path& client_folder, LocalState& state,
                                      const LauncherFiles* files,
                                      const std::function<void(const std::string&)>& note) {
  const bool present = SharedFolder::MarkerPresent(client_folder);
  const std::optional<OrdinalSet> marker = SharedFolder::PlayersEntries(client_folder);
  const std::optional<OrdinalSet> copy = state.LoadShared();

  // A marker that is present while marker stays unset, as when .kova-shared is a folder, still
  // takes this branch; the names then come from the copy alone.
  if (present || copy) {
    OrdinalSet names;
    // The union of both records without the game's top folder names, e.g. a marker listing
    // notes.txt and maps yields just notes.txt.
    for (const std::optional<OrdinalSet>* record : {&marker, &copy}) {
      if (!*record) continue;
      for (const std::string& name : **record) {
        if (!SharedFolder::IsGamesTop(name)) names.insert(name);
      }
    }
    const std::string bytes = SharedFolder::Format({names.begin(), names.end()});
    // The marker is rewritten only when it is missing, or when it differs and is a plain file, so
    // a folder standing at the marker's name is never replaced.
    if (!present) {
      SharedFolder::Write(client_folder, bytes);
      if (note)
        note("shared folder: the marker .kova-shared was put back from the launcher's state");
    } else if ((!marker || *marker != names) && SharedFolder::MarkerIsFile(client_folder)) {
      SharedFolder::Write(client_folder, bytes);
    }
    // The copy is saved only when it is missing or differs from the merged names.
    if (!copy || *copy != names) state.SaveShared(bytes);
    return names;
  }

  // First-time decision: an installed-release record in the state counts as known and rules out
  // sharing.
  const std::optional<std::vector<std::string>> entries =
      SharedFolder::WouldShare(client_folder, files::Exists(state.InstalledPath()), files);
  if (!entries) return std::nullopt;
  std::vector<std::string> collisions = SharedFolder::Collisions(*entries);
  // The throw comes before anything is written, so neither marker nor copy exists afterwards.
  if (!collisions.empty()) {
    throw FolderCollisionException(Utf8Of(client_folder), std::move(collisions));
  }
  const std::string bytes = SharedFolder::Format(*entries);
  state.SaveShared(bytes);
  SharedFolder::Write(client_folder, bytes);
  if (note) {
    const std::size_t n = entries->size();
    note("shared folder: " + Utf8Of(client_folder) +
         " holds the player's own files; they are left exactly as they are (" + std::to_string(n) +
         (n == 1 ? " entry" : " entries") + " at the top)");
  }
  return OrdinalSet(entries->begin(), entries->end());
}

}  // namespace kova::updater
