/*
 * Checks where a game client folder may lie and answers the player-facing sentence of the first
 * placement rule the path breaks, or nullptr when it breaks none. Problem runs the general rules
 * in a fixed order: form, characters, drive or share root, known system folders, then OneDrive.
 * LauncherFolderProblem runs Problem first and only then the per-user data folder and temporary
 * folder rules. Every sentence comes from one function-local static, so a rule answers the same
 * pointer on every call, and callers and tests may compare pointers.
 */
#include "core/client_folder_rules.h"

#include <optional>
#include <string>

#include "base/text.h"

namespace kova::core {
namespace {

using texts::Sentence;
using texts::Texts;

// The static struct is built once, on the first call; C++ makes that first initialization
// thread-safe.
const Sentence& Rule(texts::TextKey key) {
  // One object per text, made on first use.
  static const struct {
    Sentence not_full = Sentence::Of(&Texts::FOLDER_NOT_FULL);
    Sentence not_english = Sentence::Of(&Texts::FOLDER_NOT_ENGLISH);
    Sentence drive_root = Sentence::Of(&Texts::FOLDER_DRIVE_ROOT);
    Sentence program_files = Sentence::Of(&Texts::FOLDER_PROGRAM_FILES);
    Sentence windows = Sentence::Of(&Texts::FOLDER_WINDOWS);
    Sentence documents = Sentence::Of(&Texts::FOLDER_DOCUMENTS);
    Sentence desktop = Sentence::Of(&Texts::FOLDER_DESKTOP);
    Sentence onedrive = Sentence::Of(&Texts::FOLDER_ONEDRIVE);
    Sentence launcher_data = Sentence::Of(&Texts::FOLDER_LAUNCHER_DATA);
    Sentence temp = Sentence::Of(&Texts::FOLDER_TEMP);
  } rules;
  if (key == &Texts::FOLDER_NOT_FULL) return rules.not_full;
  if (key == &Texts::FOLDER_NOT_ENGLISH) return rules.not_english;
  if (key == &Texts::FOLDER_DRIVE_ROOT) return rules.drive_root;
  if (key == &Texts::FOLDER_PROGRAM_FILES) return rules.program_files;
  if (key == &Texts::FOLDER_WINDOWS) return rules.windows;
  if (key == &Texts::FOLDER_DOCUMENTS) return rules.documents;
  if (key == &Texts::FOLDER_DESKTOP) return rules.desktop;
  if (key == &Texts::FOLDER_ONEDRIVE) return rules.onedrive;
  if (key == &Texts::FOLDER_LAUNCHER_DATA) return rules.launcher_data;
  // Any key not matched above, FOLDER_TEMP included, falls through to the temporary folder
  // sentence.
  return rules.temp;
}

// Both sides are lowered before the search, so "E:\onedrive-backup" matches "OneDrive".
bool ContainsIgnoreAsciiCase(std::string_view text, std::string_view part) {
  const std::string folded = text::AsciiLower(text);
  return folded.find(text::AsciiLower(part)) != std::string::npos;
}

}  // namespace

// Only `root` is resolved here; `path` must already be trimmed and full. A root that cannot be
// made full, such as a relative one, contains nothing.
bool ClientFolderRules::IsWithin(std::string_view path, std::string_view root, PathForm form) {
  const std::optional<std::string> full_root = folder_path::TrimmedFullPath(root, form);
  if (!full_root) return false;
  const char separator = form == PathForm::kWindows ? '\\' : '/';
  // Appending the separator keeps "C:\Program Files Games" from counting as inside "C:\Program
  // Files".
  return text::EqualsIgnoreAsciiCase(path, *full_root) ||
         folder_path::StartsWithIgnoreAsciiCase(path, *full_root + separator);
}

const texts::Sentence* ClientFolderRules::Problem(std::string_view path,
                                                  const KnownFolders& known) {
  if (text::IsNullOrWhiteSpace(path) || !folder_path::IsFullyQualified(path, known.form)) {
    return &Rule(&Texts::FOLDER_NOT_FULL);
  }
  // Any byte outside printable ASCII fails, so tab, DEL and each byte of a UTF-8 letter such as
  // "é" count. This holds whether char is signed (the byte is below 0x20) or unsigned (the byte is
  // above 0x7E).
  for (const char c : path) {
    if (c < 0x20 || c > 0x7E) return &Rule(&Texts::FOLDER_NOT_ENGLISH);
  }
  // Dereferencing without a check relies on the fully qualified test above, so that both
  // resolutions hold a value.
  const std::string untrimmed = *folder_path::FullPath(path, known.form);
  const std::string full = *folder_path::TrimmedFullPath(path, known.form);
  // The root comes from the untrimmed path, and its trailing separators are dropped so it can
  // compare with the trimmed full path: "C:\" becomes "C:", and a POSIX "/" becomes empty, which
  // the `full.empty()` test also catches.
  std::string root = folder_path::RootOf(untrimmed, known.form);
  while (!root.empty() && (root.back() == '\\' || root.back() == '/')) root.pop_back();
  if (full.empty() || text::EqualsIgnoreAsciiCase(full, root)) {
    return &Rule(&Texts::FOLDER_DRIVE_ROOT);
  }
  // Both Program Files folders answer one sentence. The order decides nesting, so a OneDrive
  // folder inside Documents answers Documents, because OneDrive is only checked after this loop.
  const std::pair<const std::string*, texts::TextKey> system_folders[] = {
      {&known.program_files, &Texts::FOLDER_PROGRAM_FILES},
      {&known.program_files_x86, &Texts::FOLDER_PROGRAM_FILES},
      {&known.windows, &Texts::FOLDER_WINDOWS},
      {&known.documents, &Texts::FOLDER_DOCUMENTS},
      {&known.desktop, &Texts::FOLDER_DESKTOP},
  };
  for (const auto& [folder, key] : system_folders) {
    // A known folder left empty, as on POSIX, skips its rule.
    if (!folder->empty() && IsWithin(full, *folder, known.form)) return &Rule(key);
  }
  // This is a plain substring test anywhere in the path, not a match on a folder name.
  if (ContainsIgnoreAsciiCase(full, "OneDrive")) return &Rule(&Texts::FOLDER_ONEDRIVE);
  return nullptr;
}

const texts::Sentence* ClientFolderRules::LauncherFolderProblem(std::string_view path,
                                                                std::string_view per_user_folder,
                                                                std::string_view temp_folder,
                                                                const KnownFolders& known) {
  // The general rules win, so a path under C:\Windows answers Windows even when it would also
  // break a launcher rule.
  if (const Sentence* problem = Problem(path, known)) return problem;
  const std::string full = *folder_path::TrimmedFullPath(path, known.form);
  // If the per-user folder cannot be resolved, this rule is skipped.
  if (const std::optional<std::string> data =
          folder_path::TrimmedFullPath(per_user_folder, known.form)) {
    // The test runs both ways: a path inside the data folder fails, and so does a folder that
    // holds it, such as "...\Local\Telvora".
    if (IsWithin(full, *data, known.form) || IsWithin(*data, full, known.form)) {
      return &Rule(&Texts::FOLDER_LAUNCHER_DATA);
    }
  }
  // IsWithin resolves the temporary folder itself, so the caller may pass it untrimmed.
  if (!temp_folder.empty() && IsWithin(full, temp_folder, known.form)) {
    return &Rule(&Texts::FOLDER_TEMP);
  }
  return nullptr;
}

}  // namespace kova::core
