/*
 * Decides whether self-update may run in this process and wraps its start-time steps. WhyNot
 * checks platform, elevation, compiled version, exe path and per-user folder in that order and
 * returns the first failing reason. PlaceProblem then compares the absolute exe path with the
 * temporary and per-user roots, and only outside both asks the probe about the exe's folder.
 * WhyNotHere feeds WhyNot with this process's values, and RunAtStart and MarkStarted turn
 * exceptions from the applier into log lines so the start goes on.
 */
#include "core/self_update_gate.h"

#include <charconv>

#include "acl/folder_acls.h"
#include "base/errors.h"
#include "base/path_text.h"
#include "base/process_info.h"
#include "core/build_channel.h"
#include "core/channel_config.h"
#include "core/launcher_settings.h"

namespace kova::core {
namespace {

// ASCII only; every other byte, including parts of UTF-8 sequences, passes unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Ordinal ignoring case; the two separators count as one, so that the rule reads the same for
// paths of either form.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  // '/' folds to '\', so 'C:/Users/a/Local/x.exe' starts with the root 'C:\Users\a\Local\'.
  auto fold = [](char c) { return c == '/' ? '\\' : Lower(c); };
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (fold(text[i]) != fold(prefix[i])) return false;
  }
  return true;
}

bool EndsWithExe(std::string_view path) {
  // Each letter is folded, so 'TELVORA.EXE' passes while 'Telvora.ex' does not.
  return path.size() >= 4 && Lower(path[path.size() - 4]) == '.' &&
         Lower(path[path.size() - 3]) == 'e' && Lower(path[path.size() - 2]) == 'x' &&
         Lower(path[path.size() - 1]) == 'e';
}

// The folder with trailing separators removed and one backslash appended.
std::string AsRoot(std::string folder) {
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  // The trailing backslash makes the prefix match whole folder names: 'C:\Local2\x.exe' does not
  // start with 'C:\Local\', and 'C:\Local//' becomes 'C:\Local\'.
  return folder + "\\";
}

std::string FullText(const std::filesystem::path& path) {
  // absolute joins a relative path to the current folder, so both sides compare as full text;
  // links are not resolved.
  return Utf8Of(std::filesystem::absolute(path));
}

}  // namespace

std::int64_t SelfUpdateGate::ParseVersion(std::string_view text) {
  // Every character must be a decimal digit, which refuses '+', '-', spaces and commas before
  // from_chars ever runs.
  if (text.empty()) return 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
  }
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Text beyond the int64 range gives result_out_of_range, so '99999999999999999999' yields 0.
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  // kMaxVersion is 2^53 - 1; 9007199254740992 and 0 both fall outside the range and yield 0.
  return value >= 1 && value <= kMaxVersion ? value : 0;
}

std::int64_t SelfUpdateGate::RunningVersion() {
  return ParseVersion(config::kLauncherVersion);
}

std::optional<std::string> SelfUpdateGate::WhyNot(bool windows, bool elevated, std::int64_t version,
                                                  const Path& exe_path, const Path& local_app_data,
                                                  const Path& temp_folder,
                                                  const PlaceProbe& probe) {
  // Each check returns at once, so a process that fails several reports only the first, such as
  // the platform for an elevated non-Windows process.
  if (!windows) return "self-update runs on Windows only";
  if (elevated) {
    return "the launcher runs elevated; it never updates itself then (per user, never elevated)";
  }
  if (version <= 0) return "no launcher version is compiled in";
  if (exe_path.empty() || !EndsWithExe(Utf8Of(exe_path))) {
    return "the launcher's own exe is unknown";
  }
  if (local_app_data.empty()) return "there is no per-user application data folder";
  return PlaceProblem(exe_path, local_app_data, temp_folder, probe);
}

std::optional<std::string> SelfUpdateGate::PlaceProblem(const Path& exe_path,
                                                        const Path& local_app_data,
                                                        const Path& temp_folder,
                                                        const PlaceProbe& probe) {
  const std::string exe = FullText(exe_path);
  const std::string root = AsRoot(FullText(local_app_data));
  // The temporary folder is checked before the per-user root because it can lie inside it, as
  // Local\Temp does in the tests; running from there is refused even though the per-user test
  // alone would pass.
  if (!temp_folder.empty() && StartsWithNoCase(exe, AsRoot(FullText(temp_folder)))) {
    return "the launcher runs from " + exe + ", in the temporary folder " + Utf8Of(temp_folder);
  }
  if (StartsWithNoCase(exe, root)) return std::nullopt;
  // The probe receives the exe's absolute parent folder, not the exe itself.
  const Path folder = std::filesystem::absolute(exe_path).parent_path();
  // Without a probe, a folder outside both roots is accepted.
  const std::optional<std::string> reason = probe ? probe(folder) : std::nullopt;
  if (!reason) return std::nullopt;
  // The message shows the root with its appended backslash.
  return "the launcher runs from " + exe + ", outside the player's own " + root +
         ", and its folder is not a game folder of the player's own: " + *reason;
}

std::optional<std::string> SelfUpdateGate::WhyNotHere() {
  Path exe;
  try {
    // A failure leaves exe empty, so WhyNot reports the launcher's exe as unknown.
    exe = process::ExecutablePath();
  } catch (const Exception&) {
    // Unknown: the exe test below names it.
  }
  // Whose a folder outside the per-user folder is, as the folder protection reads it.
  const LauncherPlace::OwnershipProbe owner = [](const Path& folder) {
    return acl::FolderAcls::OwnFolderProblem(folder, std::string(BuildChannel::Name()));
  };
  // Every argument is read from this process at the time of the call.
  return WhyNot(OnWindows(), process::IsElevated(), RunningVersion(), exe,
                process::LocalAppDataFolder(), process::TempFolder(), [&owner](const Path& folder) {
                  return LauncherPlace::NotOwnGameFolderHere(folder, owner);
                });
}

std::optional<texts::Sentence> SelfUpdateGate::NoticeFor(const updater::StartDecision& decision) {
  // Function-local statics are built once, on first use, with thread-safe initialisation, and then
  // reused.
  static const texts::Sentence set_aside =
      texts::Sentence::Of(&texts::Texts::SELF_UPDATE_SET_ASIDE);
  static const texts::Sentence failed = texts::Sentence::Of(&texts::Texts::SELF_UPDATE_FAILED);
  switch (decision.outcome) {
    case updater::StartOutcome::RolledBack:
      return set_aside;
    case updater::StartOutcome::StagedRefused:
    case updater::StartOutcome::SwapFailed:
      return failed;
    // Every other outcome, such as NothingToDo, HandedOver or OnTrial, gives no notice.
    default:
      return std::nullopt;
  }
}

std::optional<updater::StartDecision> SelfUpdateGate::RunAtStart(
    const updater::SelfUpdateApplyOptions& options, LauncherLog& log,
    std::vector<texts::Sentence>& notices) {
  try {
    // The notice is added only after AtStart returns, so a step that throws adds none.
    updater::StartDecision decision = updater::SelfUpdateApplier::AtStart(options);
    if (auto notice = NoticeFor(decision)) notices.push_back(*notice);
    return decision;
  } catch (const std::exception& e) {
    log.Write("self-update", "the start-time step failed: " + DescribeException(e));
    return std::nullopt;
  }
}

void SelfUpdateGate::MarkStarted(const updater::SelfUpdateApplyOptions& options, LauncherLog& log) {
  try {
    updater::SelfUpdateApplier::MarkStarted(options);
  } catch (const std::exception& e) {
    // The marker failure is only logged; the caller is never told of it.
    log.Write("self-update", "writing the start marker failed: " + DescribeException(e));
  }
}

}  // namespace kova::core
