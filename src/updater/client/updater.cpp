/*
 * Builds the updater for one client folder and provides its static queries and its helpers for the
 * pre-install stage. Members initialise in declaration order, so CheckedClientFolder checks the
 * stream and the folder layout and creates the client folder before the state and the checker use
 * client_. HasInstalledRelease and IsSharedFolder turn the listed file-system exceptions into
 * false. CheckHeadAsync builds its own hosts, timers and fetcher on every call. LoadStage and
 * DropStage report read, I/O and access failures through the reporter instead of throwing them.
 */
#include "updater/client/updater.h"

#include "base/errors.h"
#include "base/files.h"
#include "base/process_info.h"
#include "base/timer_service.h"
#include "updater/documents/updater_errors.h"
#include "updater/hosts/release_fetcher.h"
#include "updater/hosts/updater_hosts.h"
#include "updater/state/client_key.h"
#include "updater/state/shared_folder.h"

namespace kova::updater {
namespace {

// An Exception from the platform lookup becomes nullopt, so construction never fails on it;
// Launcher then answers nullopt.
std::optional<std::filesystem::path> OwnExecutable() {
  try {
    return process::ExecutablePath();
  } catch (const Exception&) {
    return std::nullopt;
  }
}

// Only lexical: with /g as the working folder, "a/./b/../c" becomes /g/a/c, and symbolic links are
// not resolved.
std::filesystem::path Full(const std::filesystem::path& path) {
  return std::filesystem::absolute(path).lexically_normal();
}

// A folder, or a link that leads to one (a game folder moved to another drive).
bool IsFolder(const std::filesystem::path& path) {
  // StatFollow follows links; a missing entry gives an empty result and so false.
  const auto info = files::StatFollow(path);
  return info && info->type == files::EntryType::kDirectory;
}

// The client folder as a full path, after the checks a new updater makes.
std::filesystem::path CheckedClientFolder(const UpdaterOptions& options) {
  // The stream is checked first, so a bad stream id throws before any folder is created.
  LocalState::CheckStream(options.Stream);
  const auto client = Full(Updater::PathOf(options.ClientFolder));
  const auto state = Full(Updater::PathOf(options.StateFolder));
  // Both texts are upper-cased, so a difference only in case cannot hide nesting.
  std::string client_text = UpperInvariant(Utf8Of(client));
  const std::string state_text = UpperInvariant(Utf8Of(state));
  const char separator = static_cast<char>(std::filesystem::path::preferred_separator);
  // The trailing separator keeps a sibling from matching: state /g/client2 gives "/G/CLIENT2",
  // which does not start with "/G/CLIENT/".
  if (client_text.empty() || client_text.back() != separator) client_text += separator;
  // State /g/client/s gives "/G/CLIENT/S", which starts with "/G/CLIENT/" and throws; state
  // /g/client gives "/G/CLIENT" plus the separator, which equals client_text and also throws.
  if (state_text + separator == client_text || state_text.starts_with(client_text)) {
    throw ArgumentException("the state folder must not be inside the client folder");
  }
  // Runs only after the layout check passes, so a refused layout leaves the disk untouched.
  files::CreateDirectories(client);
  return client;
}

template <class Fn>
bool FalseOnFileErrors(Fn&& fn) {
  // Only the five listed exception types become false; any other exception propagates to the
  // caller.
  try {
    return fn();
  } catch (const IOException&) {
  } catch (const UnauthorizedAccessException&) {
  } catch (const ArgumentException&) {
  } catch (const NotSupportedException&) {
  } catch (const std::filesystem::filesystem_error&) {
  }
  return false;
}

}  // namespace

// CheckedClientFolder reads options_ after the move; client_ must precede state_ and checker_,
// which both take it.
Updater::Updater(UpdaterOptions options)
    : options_(std::move(options)),
      reporter_(options_),
      client_(CheckedClientFolder(options_)),
      state_(LocalState::ClientStateDirOf(PathOf(options_.StateFolder), client_),
             PathOf(options_.StateFolder), options_.Stream),
      checker_(client_, options_.Parallelism),
      exe_(OwnExecutable()) {}

std::string Updater::ClientKey(const std::string& folder) {
  return updater::ClientKey(PathOf(folder));
}

bool Updater::HasInstalledRelease(const std::string& client_folder,
                                  const std::string& state_folder) {
  return FalseOnFileErrors([&] {
    const auto client = Full(PathOf(client_folder));
    if (!IsFolder(client)) return false;
    const auto dir = LocalState::ClientStateDirOf(Full(PathOf(state_folder)), client);
    // StatNoFollow: a record that is itself a link still counts, and nothing is read from it.
    return files::StatNoFollow(dir / "installed.release").has_value();
  });
}

bool Updater::IsSharedFolder(const std::string& client_folder, const std::string& state_folder) {
  return FalseOnFileErrors([&] {
    const auto client = Full(PathOf(client_folder));
    if (!IsFolder(client)) return false;
    // The marker in the client folder is checked first; the state folder is consulted only without
    // it.
    if (SharedFolder::MarkerPresent(client)) return true;
    const auto dir = LocalState::ClientStateDirOf(Full(PathOf(state_folder)), client);
    return SharedFolder::Read(dir / "shared-folder").has_value();
  });
}

HeadCheck Updater::CheckHeadAsync(const UpdaterOptions& options, const CancelToken& token) {
  LocalState::CheckStream(options.Stream);
  UpdaterHosts hosts(options, options.MinRate);
  TimerService timers;
  ReleaseFetcher fetcher(hosts.Heads(), hosts.Contents(), options.Trust, timers);
  fetcher.SetHeadGrace(options.HeadGrace);
  fetcher.SetStream(options.Stream);
  // The floor read from the state folder becomes the lower bound handed to the head fetch.
  const std::int64_t floor = LocalState::PeekMinIssued(PathOf(options.StateFolder), options.Stream);
  try {
    return HeadCheck(fetcher.FetchHeadAsync(options.Clock(), floor, token).head, std::nullopt,
                     false);
  } catch (const HostUnreachableException& e) {
    // Unreachable hosts set the last flag true; a refusal carries its message with the flag false.
    return HeadCheck(std::nullopt, e.Message(), true);
  } catch (const RefusedException& e) {
    return HeadCheck(std::nullopt, e.Message(), false);
  }
}

std::optional<LauncherFiles> Updater::Launcher() const {
  // An unknown executable means no launcher files.
  if (!exe_) return std::nullopt;
  return LauncherFiles::Of(*exe_, options_.Channel);
}

std::optional<SignedRelease> Updater::LoadStage(NextStage& stage) const {
  try {
    std::string problem;
    auto staged = stage.Load(options_.Trust.ReleaseKeys(), &problem);
    // A non-empty problem is noted, but whatever Load returned, even nullopt, is still passed
    // back.
    if (!problem.empty()) reporter_.Note("pre-install: " + problem);
    return staged;
  } catch (const IOException& e) {
    reporter_.Note("pre-install: the stage " + Utf8Of(stage.Folder()) +
                   " could not be read: " + e.Message());
  } catch (const UnauthorizedAccessException& e) {
    reporter_.Note("pre-install: the stage " + Utf8Of(stage.Folder()) +
                   " could not be read: " + e.Message());
  }
  // Reached only after an I/O or access failure has been noted.
  return std::nullopt;
}

void Updater::DropStage(NextStage& stage, const std::string& reason) const {
  // Shared by both catch clauses so the message is built the same way.
  const auto failed = [&](const Exception& e) {
    reporter_.Note("pre-install: the stage " + Utf8Of(stage.Folder()) + " could not be removed (" +
                   reason + "): " + e.Message());
  };
  try {
    stage.Drop();
    // Noted only after Drop returns without throwing.
    reporter_.Note("pre-install: the stage was removed: " + reason);
  } catch (const IOException& e) {
    failed(e);
  } catch (const UnauthorizedAccessException& e) {
    failed(e);
  }
}

}  // namespace kova::updater
