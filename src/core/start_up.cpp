/*
 * Carries a launcher process from its command line to the UI module's entry. Run opens the
 * settings and the log through Open, settles self-update and may run the start-time step, and
 * clears older traces. It then installs and resolves the native UI module and calls its entry with
 * the plain values that EntryValues builds. Those values point into an EntryStorage on Run's stack
 * that outlives the entry call. Early ends return 0 when the start-time step must exit, and
 * kModuleRefused when the module cannot be used.
 */
#include "core/start_up.h"

#include <chrono>

#include "base/errors.h"
#include "base/path_text.h"
#include "base/process_info.h"
#include "core/build_channel.h"
#include "core/native_libraries.h"
#include "core/old_entries.h"
#include "core/self_update_gate.h"
#include "core/self_update_preflight.h"
#include "game/elevated_start.h"
#include "updater/selfupdate/launcher_process.h"

namespace kova::core {
namespace {

// A chosen language wins; without one, the process's UI culture picks the texts.
const texts::Texts& LanguageInUse(const LauncherSettings& settings) {
  return settings.Language() != nullptr ? *settings.Language()
                                        : texts::Texts::FromCulture(process::UiCultureName());
}

}  // namespace

std::string StartUp::ProcessStart() {
  try {
    // Any Exception while reading the start time gives "unknown" instead of ending the start.
    const auto since_epoch = process::StartTime().time_since_epoch();
    return FormatUtcTimestamp(
        std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
  } catch (const Exception&) {
    return "unknown";
  }
}

StartUp::Opened StartUp::Open(const std::filesystem::path& per_user_folder,
                              const std::filesystem::path& exe_path) {
  Opened opened;
  // The settings load before the log opens because the log lives in their base directory; whatever
  // Load reports is collected in notices for the UI.
  opened.settings = std::make_unique<LauncherSettings>(per_user_folder, exe_path);
  opened.settings->Load(opened.notices);
  opened.log = std::make_unique<LauncherLog>(opened.settings->BaseDirectory());

  const LauncherSettings& settings = *opened.settings;
  const std::string launcher_folder =
      settings.LauncherFolder() ? Utf8Of(*settings.LauncherFolder()) : "unknown";
  opened.log->Write("channel",
                    "KovaChannel=" + std::string(BuildChannel::Name()) + ", per-user folder " +
                        Utf8Of(settings.BaseDirectory()) + ", launcher folder " + launcher_folder +
                        ", game folder " + settings.ClientFolder() +
                        (settings.FolderChosen() ? " (chosen)" : " (the launcher's folder)") +
                        ", KovaSelfUpdateEpoch=1");
  opened.log->Write("stage", "process start " + ProcessStart());
  opened.log->Write(
      "language",
      std::string(LanguageInUse(settings).CODE) +
          (settings.Language() != nullptr ? " (chosen)" : " (not chosen yet: the window asks)"));
  return opened;
}

KovaUiStart StartUp::EntryValues(const Opened& opened, const Decided& decided,
                                 EntryStorage& storage) {
  const LauncherSettings& settings = *opened.settings;
  const auto languages = texts::Texts::All();
  // Clearing drops the pointers of any earlier call. Each string is then kept in the deque, whose
  // push_back leaves earlier elements in place, so every c_str handed out stays valid while
  // storage lives.
  storage.texts.clear();
  auto keep = [&storage](std::string text) {
    storage.texts.push_back(std::move(text));
    return storage.texts.back().c_str();
  };

  KovaUiStart start{};
  start.size = sizeof(KovaUiStart);
  start.version = KOVA_UI_START_VERSION;
  start.per_user_folder = keep(Utf8Of(settings.BaseDirectory()));
  start.exe_path = keep(Utf8Of(decided.exe_path));
  start.pack_path = decided.pack ? keep(Utf8Of(*decided.pack)) : nullptr;
  start.log_path = keep(Utf8Of(opened.log->Path()));
  start.language = keep(std::string(LanguageInUse(settings).CODE));
  start.language_chosen = settings.Language() != nullptr;

  // notice_texts is sized once, so its inner vectors never move and each stored data() stays
  // valid. start.notices is taken only after the last push_back. Each notice gets one code and
  // text pair per language; two languages and one notice give two pairs.
  storage.notice_texts.assign(opened.notices.size(), {});
  storage.notices.clear();
  for (std::size_t i = 0; i < opened.notices.size(); ++i) {
    for (const texts::Texts* language : languages) {
      storage.notice_texts[i].push_back(
          KovaUiText{keep(std::string(language->CODE)), keep(opened.notices[i](*language))});
    }
    storage.notices.push_back(
        KovaUiNotice{storage.notice_texts[i].data(), storage.notice_texts[i].size()});
  }
  start.notices = storage.notices.data();
  start.notice_count = storage.notices.size();

  start.self_update_on = !decided.self_update_off;
  start.self_update_off_reason = decided.self_update_off ? keep(*decided.self_update_off) : nullptr;
  start.running_version = decided.running_version;
  start.state_folder = keep(Utf8Of(settings.StateDirectory()));
  start.preflight_due = decided.preflight_due;
  start.staged_waiting = decided.staged_waiting;
  // start is value-initialized, so the decision and identity pointers stay null unless present;
  // when present, they point at copies in storage.
  if (decided.decision) {
    storage.decision.outcome = static_cast<std::int32_t>(decided.decision->outcome);
    storage.decision.version = decided.decision->version;
    storage.decision.message = keep(decided.decision->message);
    storage.decision.must_exit = decided.decision->must_exit;
    start.decision = &storage.decision;
  }
  if (decided.exe_identity) {
    storage.exe_identity = {decided.exe_identity->volume, decided.exe_identity->id_high,
                            decided.exe_identity->id_low};
    start.exe_identity = &storage.exe_identity;
  }
  return start;
}

StartUp::Image StartUp::ImageAtStart() {
  try {
    return ImageOf(process::ExecutablePath());
  } catch (const Exception&) {
    return {};  // the launcher folder is then unknown
  }
}

StartUp::Image StartUp::ImageOf(const std::filesystem::path& exe_path) {
  return Image{exe_path, game::RunningImageStart::IdentityAtStart(exe_path)};
}

int StartUp::Run(const std::optional<std::filesystem::path>& pack, const Image& image) {
  Decided decided;
  decided.pack = pack;
  decided.exe_path = image.path;
  decided.exe_identity = image.identity;
  Opened opened = Open(LauncherSettings::DefaultDirectory(), decided.exe_path);
  LauncherLog& log = *opened.log;
  const LauncherSettings& settings = *opened.settings;

  // Self-update: decided once here; the start-time step runs now unless a staged launcher waits
  // for the preflight behind the updater window.
  updater::SelfUpdateExeStarter starter;
  // When self-update is off nothing in the branch below runs, so preflight_due stays false and no
  // decision is made.
  decided.running_version = SelfUpdateGate::RunningVersion();
  decided.self_update_off = SelfUpdateGate::WhyNotHere();
  if (decided.self_update_off) {
    log.Write("self-update", "off: " + *decided.self_update_off);
  } else {
    updater::SelfUpdateApplyOptions apply(settings.StateDirectory(), TestConfig::Trust(),
                                          decided.running_version, decided.exe_path, starter);
    apply.note = [&log](std::string_view note) { log.Write("self-update", note); };
    // A waiting staged launcher defers the start-time step to the preflight behind the updater
    // window; otherwise the step runs here, before any window exists.
    decided.staged_waiting = SelfUpdatePreflight::StagedWaiting(apply);
    if (!decided.staged_waiting) {
      decided.decision = SelfUpdateGate::RunAtStart(apply, log, opened.notices);
    }
    // A step that must exit ends the process with 0 before the native module is touched, logging
    // any pack given to this start as unused.
    if (decided.decision && decided.decision->must_exit) {
      if (pack) {
        log.Write("pack",
                  "not used: the launcher restarted for its own update; start it again with the "
                  "zip to use " +
                      Utf8Of(*pack));
      }
      return 0;
    }
    decided.preflight_due =
        SelfUpdatePreflight::ShouldRun(decided.decision, decided.staged_waiting);
  }

  OldEntries::AtStart(log);
  OldBrowserData::AtStart(settings.BaseDirectory(), log);

  std::string refusal = NativeLibraries::Install(settings.BaseDirectory(), log);
  void* entry = nullptr;
  if (refusal.empty()) {
    // The entry is looked up first, but a missing module is reported ahead of a missing entry, so
    // a build without the module is never blamed on the entry name.
    entry = NativeLibraries::Symbol(kUiModule, KOVA_UI_ENTRY_NAME);
    if (NativeLibraries::Resolve(kUiModule) == nullptr) {
      refusal = "this build carries no " + std::string(kUiModule) + " module";
    } else if (entry == nullptr) {
      refusal = std::string(kUiModule) + " has no entry " + KOVA_UI_ENTRY_NAME;
    }
  }
  // The log gets the cause, the player gets a localized sentence pointing to the log, and the
  // start ends with kModuleRefused (3).
  if (!refusal.empty()) {
    log.Write("native", "refused: " + refusal);
    const std::string text = texts::Sentence::Format(&texts::Texts::DISPLAY_FILES_FAILED,
                                                     log.Path())(LanguageInUse(settings));
    ShowError(text, log);
    return kModuleRefused;
  }

  if (pack) {
    log.Write("pack", "chunks may come from " + Utf8Of(*pack) +
                          ", each checked against the signed manifest");
  }

  // storage lives in this frame until the return, so it outlives the entry call, whose result
  // becomes the process's exit code.
  EntryStorage storage;
  const KovaUiStart start = EntryValues(opened, decided, storage);
  return reinterpret_cast<KovaUiEntry>(entry)(&start);
}

}  // namespace kova::core
