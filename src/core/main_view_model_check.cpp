// The update check and what surrounds it: the background pre-install, the folder protection, the
// player's choice of game folder and the one background self-update check.
#include <algorithm>
#include <atomic>
#include <utility>

#include "base/errors.h"
#include "base/files.h"
#include "base/path_text.h"
#include "core/client_folder_rules.h"
#include "core/main_view_model.h"
#include "updater/client/updater.h"
#include "updater/documents/updater_errors.h"

namespace kova::core {
namespace {

// Bytes per MB in every amount the player sees, so 3 × 1048576 bytes shows as 3.0 MB.
constexpr double kMebibyte = 1048576.0;
// Default place for moved-aside files, under the client folder. It is used when a result names no
// folder, and always after a failed run.
constexpr std::string_view kQuarantineFolder = ".kova-quarantine";
// Staging folder under the client folder. When it exists as a directory, a pre-install starts even
// if the head names no next release.
constexpr std::string_view kNextFolder = ".kova-next";

// A text shown as it stands in every language (the server's own words).
Sentence Verbatim(std::string text) {
  // The lambda owns the text and ignores the Texts it is given, so switching the language later
  // still shows the server's wording. The tests render such a notice under pl-PL and get the
  // English sentence back.
  return Sentence([text = std::move(text)](const Texts&) { return text; });
}

// Example: 1572864 bytes / 1048576 = 1.5, shown as "1.5 MB" in the download text.
texts::SentenceArg Megabytes(std::int64_t bytes) {
  return texts::SentenceArg::Megabytes(static_cast<double>(bytes) / kMebibyte);
}

// Joins through filesystem paths so the platform's separator is used, then turns the result back
// into UTF-8 text for notices and stat calls.
std::string Join(const std::string& folder, std::string_view name) {
  return Utf8Of(PathFromUtf8(folder) / PathFromUtf8(std::string(name)));
}

// Rethrows to learn the exception's type. Anything derived from std::exception is described by
// DescribeException, which gives lines such as "IOException: gone"; every other thrown value gets
// a fixed text. Each caller passes a pointer captured by std::current_exception.
std::string Described(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return DescribeException(e);
  } catch (...) {
    return "Exception: an unknown failure";
  }
}

// Only OperationCancelled and types derived from it count as a cancellation; every other exception
// gives false.
bool IsCancellation(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const OperationCancelled&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Names written into the "client folder: <name>: ..." log line. "?" is returned for a value none
// of the cases matches.
std::string_view NameOf(acl::FolderProtection state) {
  switch (state) {
    case acl::FolderProtection::Protected:
      return "Protected";
    case acl::FolderProtection::AlreadyProtected:
      return "AlreadyProtected";
    case acl::FolderProtection::Unprotectable:
      return "Unprotectable";
    case acl::FolderProtection::ForeignFolder:
      return "ForeignFolder";
    case acl::FolderProtection::NotAClient:
      return "NotAClient";
  }
  return "?";
}

// The one-line summary of a run for the log.
std::string CheckOutcome(const updater::UpdateResult& result) {
  // The release named is the run's verified release if it has one, otherwise the version already
  // installed. Example: "Updated (release 1); 1 chunks (10 bytes) downloaded, 0 from the client,
  // ...".
  std::string line(updater::NameOf(result.Outcome));
  if (result.Release) {
    line += " (release " + std::to_string(result.Release->manifest.Version()) + ")";
  } else if (result.InstalledVersion) {
    line += " (release " + std::to_string(*result.InstalledVersion) + ")";
  } else {
    line += " (no release installed)";
  }
  line += "; " + std::to_string(result.FetchedChunks) + " chunks (" +
          std::to_string(result.FetchedBytes) + " bytes) downloaded, " +
          std::to_string(result.LocalHits) + " from the client, " +
          std::to_string(result.CacheHits) + " from the cache, " + std::to_string(result.PackHits) +
          " from a pack; " + std::to_string(result.Written.size()) + " files written, " +
          std::to_string(result.Removed.size()) + " removed, " +
          std::to_string(result.Quarantined.size()) + " quarantined";
  // HostsUnreachable only chooses the wording; the line is added whenever the run had a head
  // problem.
  if (result.HeadProblem) {
    line += result.HostsUnreachable ? "; no head: every host unreachable"
                                    : "; no head: every head refused";
  }
  return line;
}

// The blocking collaborators on the pool. Kept out of the coroutines: a lambda built inside one
// is a temporary that some compilers destroy twice.
Task<acl::FolderAclResult> ProtectOnPool(ThreadPool& pool, std::shared_ptr<acl::IFolderAcl> acl,
                                         std::string folder,
                                         std::optional<updater::Manifest> manifest, bool shared,
                                         CancelToken token) {
  // The lambda owns copies of the ACL service, the folder and the manifest. The pointer handed to
  // ProtectAsync points at the lambda's own manifest, so it stays valid while the blocking call
  // runs on the pool. It is null when no manifest is known, as on the first check or after a
  // folder or server change.
  return RunOnPool(
      pool,
      [acl = std::move(acl), folder = std::move(folder), manifest = std::move(manifest), shared,
       token] { return acl->ProtectAsync(folder, manifest ? &*manifest : nullptr, shared, token); },
      token);
}

// Same pattern as ProtectOnPool: the lambda holds its own shared_ptr to the service for as long as
// the blocking check runs.
Task<updater::SelfUpdateCheck> SelfUpdateOnPool(ThreadPool& pool,
                                                std::shared_ptr<ISelfUpdateService> service,
                                                CancelToken token) {
  return RunOnPool(
      pool, [service = std::move(service), token] { return service->CheckAsync(token); }, token);
}

}  // namespace

// ---- Clock floor ----

MainViewModel::Ticks MainViewModel::Uptime() const {
  // Time since the steady clock's epoch, so setting the wall clock back or forward never changes
  // it. The clock floor measures elapsed time with it.
  return std::chrono::duration_cast<Ticks>(timers_->GetClock().SteadyNow().time_since_epoch());
}

// The floor's current time is the head's issue time plus the uptime since it was noted. Example:
// issued at epoch+30 s and noted 10 s of uptime ago gives epoch+40 s, whatever the UTC clock says.
// A negative issue time clamps to 0, and a negative elapsed time clamps to zero ticks.
std::optional<UtcTime> MainViewModel::FloorInstant(const SignedFloor* floor) const {
  if (floor == nullptr) return std::nullopt;
  const Ticks elapsed = std::max(Ticks{0}, Uptime() - floor->NotedTicks);
  const UtcTime issued = FromUnixMillis(std::max<std::int64_t>(floor->IssuedSeconds, 0) * 1000);
  return issued + std::chrono::duration_cast<UtcTime::duration>(elapsed);
}

// Compare-and-swap loop. The floor moves only to a head issued later than the floor's current
// instant. An absent head, or one no newer, schedules the opening and leaves the floor as it is.
// If another thread swaps floor_ between the load and the exchange, the exchange fails, `seen`
// takes the new floor, and the head is judged again against that one.
void MainViewModel::NoteHead(const std::optional<updater::Head>& head) {
  for (;;) {
    std::shared_ptr<const SignedFloor> seen = floor_.load();
    const std::optional<UtcTime> instant = FloorInstant(seen.get());
    const std::int64_t issued = head ? std::max<std::int64_t>(head->Issued(), 0) : 0;
    if (!head || (instant && *instant >= FromUnixMillis(issued * 1000))) {
      ScheduleOpening();
      return;
    }
    // The floor stores the head's raw issue seconds together with the uptime at this moment.
    // FloorInstant clamps the seconds when reading them back.
    auto noted = std::make_shared<const SignedFloor>(SignedFloor{head->Issued(), Uptime()});
    if (floor_.compare_exchange_strong(seen, noted)) {
      RaiseOpening();
      return;
    }
  }
}

// Clears everything taken from a head: patch notes, maintenance flag and current head. Every path
// that ends a check without a usable head calls it.
void MainViewModel::ForgetHead() {
  SetPatchNotes(Sentence::Of(&Texts::PATCH_NOTES_UNAVAILABLE));
  SetMaintenance(false);
  SetCurrentHead(std::nullopt);
}

// ---- Progress ----

void MainViewModel::OnProgress(const updater::UpdateProgress& report) {
  // Reports that arrive after the check has left Busy are dropped, so a late report cannot bring
  // back progress text. The indeterminate helper keeps the bar's current value and only sets it
  // spinning.
  if (phase_ != LauncherPhase::Busy) return;
  const auto indeterminate = [this] { SetProgress(progress_value_, true); };
  switch (report.Stage) {
    case updater::UpdateStage::Local:
      SetProgressText(Sentence::Of(&Texts::STAGE_RESUMING));
      indeterminate();
      break;
    case updater::UpdateStage::Head:
      SetProgressText(Sentence::Of(&Texts::STAGE_ASKING));
      indeterminate();
      break;
    case updater::UpdateStage::Manifest:
      SetProgressText(Sentence::Of(&Texts::STAGE_FETCHING));
      indeterminate();
      break;
    case updater::UpdateStage::Check: {
      SetProgressText(
          Sentence::Of(checking_all_ ? &Texts::STAGE_CHECKING_ALL : &Texts::STAGE_CHECKING));
      // Without a known total the bar spins and the amount text keeps its last value. Example: a
      // Check report of 0 of 0 still shows "3.0 of 4.0 MB".
      if (report.Total <= 0) {
        indeterminate();
        break;
      }
      // Bytes are preferred whenever a byte total is known; otherwise files are counted. Examples:
      // 3 MiB of 4 MiB gives 75; 1 of 4 files gives 25.
      double percent = report.BytesTotal > 0 ? static_cast<double>(report.BytesDone) * 100.0 /
                                                   static_cast<double>(report.BytesTotal)
                                             : static_cast<double>(report.Done) * 100.0 /
                                                   static_cast<double>(report.Total);
      // Running maximum, capped at 100, so the bar never moves back. Example: after 75, a report
      // of 1 MiB of 4 MiB stays at 75.
      running_percent_ = std::max(running_percent_, std::min(percent, 100.0));
      SetProgress(running_percent_, false);
      SetAmount(report);
      break;
    }
    // Sets no text and keeps the last stage's amount. The sink in CheckAsync counts the
    // quarantined files instead.
    case updater::UpdateStage::Quarantine:
      indeterminate();
      break;
    case updater::UpdateStage::Download: {
      // Both counters only grow during one run. Example: reports of 1, then 3, then 2 files keep
      // showing 3. CheckAsync resets them to zero.
      download_files_ = std::max(download_files_, report.Done);
      download_bytes_ = std::max(download_bytes_, report.FetchedBytes);
      // A missing total divides by 1, so 3 files of 0 gives 300, capped to 100 ("3 of 0 files").
      const double total = report.Total <= 0 ? 1.0 : static_cast<double>(report.Total);
      SetProgress(std::min(static_cast<double>(download_files_) * 100.0 / total, 100.0), false);
      SetProgressText(Sentence::Format(&Texts::STAGE_DOWNLOADING, download_files_, report.Total,
                                       Megabytes(download_bytes_)));
      SetAmount(report);
      break;
    }
    case updater::UpdateStage::Apply:
      SetProgressText(Sentence::Of(&Texts::STAGE_INSTALLING));
      indeterminate();
      break;
  }
}

// Maxima are kept per stage and reset when the stage changes. Check reports usually carry byte
// totals and read "3.0 of 4.0 MB"; download reports without byte totals read "1 of 4 files".
void MainViewModel::SetAmount(const updater::UpdateProgress& report) {
  if (report.Stage != amount_stage_) {
    amount_stage_ = report.Stage;
    amount_files_ = 0;
    amount_bytes_ = 0;
  }
  amount_files_ = std::max(amount_files_, report.Done);
  amount_bytes_ = std::max(amount_bytes_, report.BytesDone);
  amount_ = report.BytesTotal > 0
                ? Sentence::Format(&Texts::AMOUNT_MB, Megabytes(amount_bytes_),
                                   Megabytes(report.BytesTotal))
                : Sentence::Format(&Texts::AMOUNT_FILES, amount_files_, report.Total);
  RaiseProgress();
}

// ---- The check ----

Task<void> MainViewModel::CheckAsync(updater::CheckMode mode, bool pre_install) {
  // Busy is set before the first co_await, so a second call made while this one waits returns at
  // once. A running pre-install is stopped and awaited before any check state is touched.
  if (phase_ == LauncherPhase::Busy || IsGameActive()) co_return;
  SetPhase(LauncherPhase::Busy);
  co_await StopPreInstallAsync();

  SetStatus(Sentence::Of(&Texts::CHECKING));
  SetDetail({});
  SetWarning({});
  SetPlayMessage({});
  SetInstalledRelease(std::nullopt);
  // Per-run progress state is reset here; the monotonic maxima in OnProgress and SetAmount would
  // otherwise carry over from the previous run.
  download_files_ = 0;
  download_bytes_ = 0;
  checking_all_ = mode == updater::CheckMode::Full;
  running_percent_ = 0;
  amount_ = {};
  amount_stage_ = updater::UpdateStage::Local;
  amount_files_ = 0;
  amount_bytes_ = 0;
  SetProgress(0, true);
  SetProgressText({});

  // The folder is read once, and this copy is used for the whole run.
  const std::string folder = settings_->ClientFolder();
  // LauncherFolderUsable and ProtectFolderAsync set the Failed phase themselves before returning
  // false, so the check only has to stop.
  if (!LauncherFolderUsable(folder)) co_return;
  // last_manifest_ comes from the last good check. It is empty on the first check and after a
  // folder or server change.
  Task<bool> protecting = ProtectFolderAsync(folder, last_manifest_);
  if (!co_await protecting) co_return;

  // Reports come from the updater's workers; each is handed to the UI thread, where a report of
  // a check that has ended (or of an object that is gone) is dropped.
  auto quarantined = std::make_shared<std::atomic<int>>(0);
  // `this` is used only after the weak pointer locks to a live flag that is true, so reports
  // posted after the model is gone are ignored.
  IUpdateRunner::ProgressSink sink = [this, quarantined, alive = std::weak_ptr<bool>(alive_),
                                      dispatcher =
                                          dispatcher_](const updater::UpdateProgress& report) {
    if (report.Stage == updater::UpdateStage::Quarantine) quarantined->store(report.Done);
    dispatcher->Post([this, alive, report] {
      const std::shared_ptr<bool> live = alive.lock();
      if (live && *live) OnProgress(report);
    });
  };

  const GameServer& server = SelectedServer();
  // "(the channel's first)" is added by comparing addresses: only the first entry of servers_
  // itself matches, not an equal copy.
  log_->Write("server",
              server.Id() + (&server == &servers_.front() ? " (the channel's first)" : ""));
  log_->Write("stage",
              mode == updater::CheckMode::Full ? "check start (full)" : "check start (simple)");

  std::optional<updater::UpdateResult> result;
  std::exception_ptr failure;
  // Every exception, cancellation included, is captured and handled below the try, so Fail alone
  // decides what the player sees.
  try {
    Task<updater::UpdateResult> running = updates_->Run(updates_->Options(folder, &server), mode,
                                                        std::move(sink), cancellation_.Token());
    result = co_await running;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    log_->Write("stage", "check end (failed)");
    Fail(failure, quarantined->load(), folder);
    co_return;
  }

  log_->Write("stage", "check end");
  log_->Write("check", CheckOutcome(*result));
  // A shared folder is protected a second time once files were written, now with the new release's
  // manifest. A ForeignFolder answer here fails the check before Apply runs.
  if (!result->Written.empty() && result->Release &&
      updater::Updater::IsSharedFolder(folder, Utf8Of(settings_->StateDirectory()))) {
    Task<bool> protecting_again = ProtectFolderAsync(folder, result->Release->manifest);
    if (!co_await protecting_again) co_return;
  }
  // Apply sets the final phase: Ready, Killed or Failed.
  Apply(*result, folder);

  // One-shot callback, run only after Apply reached Ready. It is moved out and cleared before the
  // call, so a callback that starts another check cannot run it twice.
  if (FirstGoodCheck && phase_ == LauncherPhase::Ready) {
    std::function<void()> first = std::move(FirstGoodCheck);
    FirstGoodCheck = nullptr;
    first();
  }
  // Starts at most once per model, after the first run whose outcome is not Killed. A run that
  // Apply marked Failed because of its world list still starts it.
  if (result->Outcome != updater::UpdateOutcome::Killed && SelfUpdates && !self_update_started_) {
    self_update_started_ = true;
    self_update_check_ = CheckSelfUpdateAsync(SelfUpdates);
  }
  // Only a Ready run leaves a head for pre-install; Killed and failed outcomes clear it, so
  // StartPreInstall then does nothing.
  pre_install_head_ = phase_ == LauncherPhase::Ready ? result->Head : std::nullopt;
  if (pre_install) StartPreInstall(folder);
}

bool MainViewModel::LauncherFolderUsable(const std::string& folder) {
  const std::optional<LauncherSettings::Path>& own = settings_->LauncherFolder();
  // A folder other than the launcher's own is always accepted here. For the launcher's own folder,
  // the client folder rules decide, given the base directory and TempFolder.
  if (!own || !LauncherSettings::SameFolder(folder, Utf8Of(*own))) return true;
  const Sentence* problem = ClientFolderRules::LauncherFolderProblem(
      folder, Utf8Of(settings_->BaseDirectory()), TempFolder);
  if (problem == nullptr) return true;
  // The log always gets the English text, whatever language the window shows.
  log_->Write("launcher folder", "refused: " + folder + ": " + (*problem)(Texts::English()));
  SetProgressText({});
  SetProgress(progress_value_, false);
  ForgetHead();
  SetWorlds(std::nullopt);
  // A player who chose this folder sees the rule itself. When the folder was not chosen, the
  // status says the launcher is misplaced and the rule goes into the detail.
  if (settings_->FolderChosen()) {
    SetStatus(*problem);
    SetDetail({});
  } else {
    SetStatus(Sentence::Format(&Texts::LAUNCHER_MISPLACED, folder));
    SetDetail(*problem);
  }
  SetPhase(LauncherPhase::Failed);
  return false;
}

void MainViewModel::AddQuarantineNotice(std::size_t count, const std::string& quarantine_folder) {
  // Zero moved files add no notice.
  if (count == 0) return;
  AddNotice(Sentence::Format(&Texts::FILES_QUARANTINED, count, quarantine_folder));
}

void MainViewModel::Apply(const updater::UpdateResult& result, const std::string& folder) {
  SetProgressText({});
  SetProgress(0, false);
  // Server notices are added before the quarantine notice, and both are added even when the run
  // ends Killed or Failed below.
  for (const std::string& notice : result.Notices) AddNotice(Verbatim(notice));
  AddQuarantineNotice(result.Quarantined.size(), result.QuarantineFolder
                                                     ? *result.QuarantineFolder
                                                     : Join(folder, kQuarantineFolder));

  const std::optional<updater::Head>& head = result.Head;
  // The floor is moved before the head is published, and an absent head still goes through
  // NoteHead, which then only schedules the opening.
  NoteHead(head);
  SetMaintenance(head && head->Maintenance());
  SetCurrentHead(head);
  if (!head) {
    SetPatchNotes(Sentence::Of(&Texts::PATCH_NOTES_UNAVAILABLE));
  } else if (head->Notes().empty()) {
    SetPatchNotes(Sentence::Of(&Texts::NO_PATCH_NOTES));
  } else {
    SetPatchNotes(Verbatim(head->Notes()));
  }

  // A killed release clears the installed release and worlds but keeps last_manifest_ for the next
  // folder protection.
  if (result.Outcome == updater::UpdateOutcome::Killed) {
    SetStatus({});
    SetWarning({});
    SetInstalledRelease(std::nullopt);
    SetWorlds(std::nullopt);
    SetPhase(LauncherPhase::Killed);
    return;
  }
  if (result.WorldsProblem) {
    log_->Write("worlds", *result.WorldsProblem);
    SetInstalledRelease(std::nullopt);
    SetWorlds(std::nullopt);
    SetWarning({});
    SetStatus(Sentence::Of(&Texts::WORLDS_UNREADABLE));
    SetDetail(WithLog(&Texts::DETAILS_IN));
    SetPhase(LauncherPhase::Failed);
    return;
  }

  SetInstalledRelease(result.Release);
  SetWorlds(result.Release ? result.Worlds : std::nullopt);
  // Only a run with a verified release replaces the manifest that the next ProtectFolderAsync
  // receives.
  if (result.Release) last_manifest_ = result.Release->manifest;
  if (result.HeadProblem) {
    // With a head, the new release itself failed; without one, every host unreachable gives a
    // different wording from heads that were all refused.
    SetWarning(Sentence::Of(head                      ? &Texts::RELEASE_UNAVAILABLE
                            : result.HostsUnreachable ? &Texts::HOSTS_UNREACHABLE
                                                      : &Texts::HEAD_UNVERIFIED));
  }
  switch (result.Outcome) {
    case updater::UpdateOutcome::Updated:
      SetStatus(Sentence::Of(&Texts::UPDATED));
      break;
    case updater::UpdateOutcome::Repaired:
      SetStatus(Sentence::Of(&Texts::REPAIRED));
      break;
    // Every outcome other than Updated or Repaired, UpToDate included, shows "up to date".
    default:
      SetStatus(Sentence::Of(&Texts::UP_TO_DATE));
      break;
  }
  SetPhase(LauncherPhase::Ready);
}

// The quarantine count is clamped at zero. It always names the default folder, because a failed
// run gives no result that could name another one.
void MainViewModel::Fail(std::exception_ptr error, int quarantined, const std::string& folder) {
  SetProgressText({});
  SetProgress(0, false);
  ForgetHead();
  SetDetail({});
  SetInstalledRelease(std::nullopt);
  SetWorlds(std::nullopt);
  AddQuarantineNotice(static_cast<std::size_t>(std::max(quarantined, 0)),
                      Join(folder, kQuarantineFolder));
  // A cancellation, such as closing the window, leaves an empty status and writes no "update
  // failed" line.
  if (IsCancellation(error)) {
    SetStatus({});
    SetPhase(LauncherPhase::Failed);
    return;
  }
  log_->Write("update failed", Described(error));
  Sentence status = Sentence::Of(&Texts::UPDATE_FAILED);
  Sentence detail;
  // The clauses are tried in order. Per the tests, ManifestRefusedException lands in the
  // RefusedException clause, and NotEnoughSpaceException lands in the UpdateFailedException
  // clause, whose message becomes the detail. Unlisted types keep the generic status.
  try {
    std::rethrow_exception(error);
  } catch (const updater::ClientFolderDeniedException&) {
    status = Sentence::Of(&Texts::FOLDER_OTHER_USER);
  } catch (const updater::FolderCollisionException& e) {
    status = Sentence::Format(&Texts::FOLDER_COLLISION, e.Folder(),
                              e.Names().empty() ? std::string() : e.Names().front());
  } catch (const updater::OtherLauncherException& e) {
    status = Sentence::Format(&Texts::OTHER_LAUNCHER, e.Folder(), e.Launcher());
  } catch (const updater::HostUnreachableException&) {
    status = Sentence::Of(&Texts::DOWNLOAD_UNREACHABLE);
  } catch (const updater::RefusedException&) {
    status = Sentence::Of(&Texts::UPDATE_REFUSED);
  } catch (const updater::UpdateFailedException& e) {
    // An empty message leaves the detail empty, so the log pointer is shown instead.
    if (!e.Message().empty()) detail = Verbatim(Clean(e.Message()));
  } catch (const IOException&) {
    status = Sentence::Of(&Texts::FOLDER_IO_FAILED);
  } catch (const UnauthorizedAccessException&) {
    status = Sentence::Of(&Texts::FOLDER_IO_FAILED);
  } catch (...) {
  }
  SetStatus(std::move(status));
  // When the detail renders empty, the player is pointed to the log ("Details are in <log path>").
  SetDetail(detail(T()).empty() ? WithLog(&Texts::DETAILS_IN) : std::move(detail));
  SetPhase(LauncherPhase::Failed);
}

// ---- Pre-install ----

void MainViewModel::StartPreInstall(const std::string& folder) {
  // A pre-install needs a head from a Ready check, no pre-install already running, and a model
  // that is not closing.
  if (!pre_install_head_) return;
  if (pre_install_task_.Valid() && !pre_install_task_.IsDone()) return;
  if (cancellation_.IsCancelled()) return;
  // When the head names no next release, only a staging directory left from before gives a reason
  // to run. StatFollow follows links, so a link to a directory also counts.
  if (!pre_install_head_->Next()) {
    const std::optional<files::EntryInfo> next =
        files::StatFollow(PathFromUtf8(Join(folder, kNextFolder)));
    if (!next || next->type != files::EntryType::kDirectory) return;
  }
  // The new source is linked to the model's token, so closing the launcher also stops the
  // pre-install. StopPreInstallAsync cancels only this source.
  pre_install_source_ = std::make_shared<CancelSource>(std::vector{cancellation_.Token()});
  pre_install_task_ = PreInstallAsync(folder, *pre_install_head_, pre_install_source_);
}

// Arguments are taken by value so they live in the coroutine frame after the caller returns.
// Failures are only logged; the player is never told. Example: "Staged (release 2): release 2 is
// staged whole; 1 files staged, 1 chunks (10 bytes) downloaded, 0 from the client".
Task<void> MainViewModel::PreInstallAsync(std::string folder, updater::Head head,
                                          std::shared_ptr<CancelSource> source) {
  std::exception_ptr failure;
  try {
    Task<updater::PreInstallResult> staging = updates_->PreInstall(
        updates_->Options(folder, &SelectedServer()), std::move(head), source->Token());
    const updater::PreInstallResult result = co_await staging;
    std::string line(updater::NameOf(result.Outcome));
    if (result.Version) line += " (release " + std::to_string(*result.Version) + ")";
    if (!result.Reason.empty()) line += ": " + result.Reason;
    line += "; " + std::to_string(result.FilesStaged) + " files staged, " +
            std::to_string(result.FetchedChunks) + " chunks (" +
            std::to_string(result.FetchedBytes) + " bytes) downloaded, " +
            std::to_string(result.LocalHits) + " from the client";
    log_->Write("pre-install", line);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    log_->Write("pre-install", IsCancellation(failure)
                                   ? "stopped; what is staged stays for the next check"
                                   : "failed: " + Described(failure));
  }
}

Task<void> MainViewModel::StopPreInstallAsync() {
  // With no pre-install ever started there is nothing to stop.
  if (!pre_install_task_.Valid()) co_return;
  // Cancel, then wait for the task to end, so a new check never runs while staging still writes.
  // The handle and source are then cleared so StartPreInstall sees no running task.
  pre_install_source_->Cancel();
  Task<void> running = pre_install_task_;
  co_await running;
  pre_install_task_ = Task<void>();
  pre_install_source_.reset();
}

// ---- Folder protection and choice ----

Task<bool> MainViewModel::ProtectFolderAsync(std::string folder,
                                             std::optional<updater::Manifest> manifest) {
  // Whether the folder is shared decides how the ACL service protects it; it is computed from the
  // state directory at each call.
  const bool shared = updater::Updater::IsSharedFolder(folder, Utf8Of(settings_->StateDirectory()));
  std::optional<acl::FolderAclResult> result;
  std::exception_ptr failure;
  try {
    Task<acl::FolderAclResult> protecting =
        ProtectOnPool(*Pool, FolderAcl, folder, std::move(manifest), shared, cancellation_.Token());
    result = co_await protecting;
  } catch (...) {
    failure = std::current_exception();
  }
  // Closing the launcher is no reason to tell the player anything; the run that follows stops.
  if (failure && IsCancellation(failure)) co_return true;
  // Any other failure is treated as Unprotectable with its description, so the check goes on and
  // the player gets the unprotected notice.
  if (failure) {
    result.emplace(acl::FolderProtection::Unprotectable,
                   "the folder's permissions could not be checked: " + Described(failure));
  }
  // NotAClient answers are never logged. Example of a logged line: "ForeignFolder: owned by
  // another (owner ...); not fixed: x".
  if (result->State() != acl::FolderProtection::NotAClient) {
    std::string line = std::string(NameOf(result->State())) + ": " + result->Message();
    if (result->Owner()) line += " (owner " + *result->Owner() + ")";
    if (!result->Notes().empty()) {
      line += "; not fixed: ";
      for (std::size_t i = 0; i < result->Notes().size(); ++i) {
        if (i > 0) line += "; ";
        line += result->Notes()[i];
      }
    }
    log_->Write("client folder", line);
  }
  switch (result->State()) {
    case acl::FolderProtection::ForeignFolder:
      SetProgressText({});
      SetProgress(progress_value_, false);
      ForgetHead();
      SetWorlds(std::nullopt);
      SetStatus(Sentence::Of(&Texts::FOLDER_OTHER_USER));
      SetDetail({});
      SetPhase(LauncherPhase::Failed);
      co_return false;
    case acl::FolderProtection::Unprotectable:
      // One notice per folder and message pair for the model's lifetime. Example: "no rights"
      // twice gives one notice; a new message gives a second one.
      if (unprotectable_shown_.insert(folder + "\n" + result->Message()).second) {
        AddNotice(Sentence::Of(&Texts::FOLDER_UNPROTECTED));
      }
      co_return true;
    default:
      co_return true;
  }
}

Task<bool> MainViewModel::SetClientFolderAsync(std::string folder) {
  // Refused while busy or while a game runs, without touching the folder problem already shown.
  if (IsBusy() || IsGameActive()) co_return false;
  // Unlike the check, the rules run here with no temp folder.
  if (const Sentence* problem = ClientFolderRules::LauncherFolderProblem(
          folder, Utf8Of(settings_->BaseDirectory()), "")) {
    SetFolderProblem(*problem);
    co_return false;
  }
  SetFolderProblem({});
  settings_->SetClientFolder(folder);
  settings_->SetChoseFolderThisSession(true);
  settings_->SetFolderChosen(true);
  // The manifest belonged to the old folder, so the first protection of the new folder runs
  // without one.
  last_manifest_.reset();
  // A failed save does not stop the choice: the folder is used for this session, and the player
  // gets a notice.
  try {
    settings_->Save();
  } catch (const std::exception& e) {
    log_->Write("settings not saved", DescribeException(e));
    AddNotice(Sentence::Of(&Texts::SETTING_NOT_SAVED));
  }
  Raise("ClientFolder");
  // The chosen folder is checked at once, with pre-install allowed; the result is true even when
  // that check fails.
  co_await CheckAsync(updater::CheckMode::Simple, true);
  co_return true;
}

// ---- Self-update ----

Task<void> MainViewModel::CheckSelfUpdateAsync(std::shared_ptr<ISelfUpdateService> service) {
  std::exception_ptr failure;
  try {
    // self_update_task_ holds the pool call itself, while the coroutine is kept in
    // self_update_check_ by CheckAsync.
    self_update_task_ = SelfUpdateOnPool(*Pool, std::move(service), cancellation_.Token());
    const updater::SelfUpdateCheck check = co_await self_update_task_;
    std::string line(updater::NameOf(check.outcome));
    if (check.pointer) line += " version " + std::to_string(check.pointer->Version());
    if (!check.source.empty()) line += " from " + check.source;
    if (!check.message.empty()) line += ": " + check.message;
    log_->Write("self-update", line);
    // Only a staged launcher update tells the player; every other outcome is logged only.
    if (check.outcome == SelfUpdateOutcome::Staged) {
      AddNotice(Sentence::Of(&Texts::SELF_UPDATE_READY));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // A cancellation ends the check silently; any other exception is logged as a failed check.
  if (failure && !IsCancellation(failure)) {
    log_->Write("self-update", "the check failed: " + Described(failure));
  }
}

}  // namespace kova::core
