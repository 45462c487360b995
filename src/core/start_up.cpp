#include "core/start_up.h"

#include <chrono>

#include "base/errors.h"
#include "base/path_text.h"
#include "base/process_info.h"
#include "core/build_channel.h"
#include "core/old_entries.h"

namespace kova::core {

std::string StartUp::ProcessStart() {
  try {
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
  const texts::Texts& language = settings.Language() != nullptr
                                     ? *settings.Language()
                                     : texts::Texts::FromCulture(process::UiCultureName());
  opened.log->Write(
      "language",
      std::string(language.CODE) +
          (settings.Language() != nullptr ? " (chosen)" : " (not chosen yet: the window asks)"));
  return opened;
}

int StartUp::Run(const std::optional<std::filesystem::path>& pack) {
  std::filesystem::path exe_path;
  try {
    exe_path = process::ExecutablePath();
  } catch (const Exception&) {
    // The launcher folder is then unknown.
  }
  Opened opened = Open(LauncherSettings::DefaultDirectory(), exe_path);
  OldEntries::AtStart(*opened.log);
  OldBrowserData::AtStart(opened.settings->BaseDirectory(), *opened.log);
  return 0;
}

}  // namespace kova::core
