#include "ui/widgets/main_view_model_source.h"

#include <QStringList>
#include <string>

namespace kova::ui {
namespace {

using core::AsyncCommand;
using core::MainViewModel;

QVariant ToVariant(bool value) { return QVariant(value); }
QVariant ToVariant(double value) { return QVariant(value); }
QVariant ToVariant(const std::string& value) { return QVariant(QString::fromStdString(value)); }

template <typename R>
void Add(ObservableSource& source, MainViewModel& model, const char* name,
         R (MainViewModel::*get)() const) {
  source.Member(name, [&model, get] { return ToVariant((model.*get)()); });
}

}  // namespace

void ExposeMainViewModel(ObservableSource& source, MainViewModel& model) {
  using M = MainViewModel;
  Add(source, model, "Title", &M::Title);
  Add(source, model, "BrandMark", &M::BrandMark);
  Add(source, model, "IsBusy", &M::IsBusy);
  Add(source, model, "IsGameActive", &M::IsGameActive);
  Add(source, model, "CanChangeFolder", &M::CanChangeFolder);
  Add(source, model, "CanRetry", &M::CanRetry);
  Add(source, model, "IsKilled", &M::IsKilled);
  Add(source, model, "KillText", &M::KillText);
  Add(source, model, "NotesVisible", &M::NotesVisible);
  Add(source, model, "MaintenanceVisible", &M::MaintenanceVisible);
  Add(source, model, "MaintenanceText", &M::MaintenanceText);
  Add(source, model, "WorldMaintenanceVisible", &M::WorldMaintenanceVisible);
  Add(source, model, "WorldMaintenanceText", &M::WorldMaintenanceText);
  Add(source, model, "Status", &M::Status);
  Add(source, model, "ProgressText", &M::ProgressText);
  Add(source, model, "Detail", &M::Detail);
  Add(source, model, "Warning", &M::Warning);
  Add(source, model, "PlayMessage", &M::PlayMessage);
  Add(source, model, "PatchNotes", &M::PatchNotes);
  Add(source, model, "FolderProblem", &M::FolderProblem);
  Add(source, model, "DetailVisible", &M::DetailVisible);
  Add(source, model, "WarningVisible", &M::WarningVisible);
  Add(source, model, "PlayMessageVisible", &M::PlayMessageVisible);
  Add(source, model, "ProgressPercent", &M::ProgressPercent);
  Add(source, model, "ProgressPercentText", &M::ProgressPercentText);
  Add(source, model, "BarIndeterminate", &M::BarIndeterminate);
  Add(source, model, "StageVisible", &M::StageVisible);
  Add(source, model, "ProgressAmount", &M::ProgressAmount);
  Add(source, model, "LauncherVersionText", &M::LauncherVersionText);
  Add(source, model, "ClientFolder", &M::ClientFolder);
  Add(source, model, "CanPlay", &M::CanPlay);
  Add(source, model, "NewAccountName", &M::NewAccountName);
  Add(source, model, "NewAccountPassword", &M::NewAccountPassword);
  Add(source, model, "NewAccountAlias", &M::NewAccountAlias);
  Add(source, model, "AccountProblem", &M::AccountProblem);
  Add(source, model, "HasAccountProblem", &M::HasAccountProblem);
  Add(source, model, "AccountsCount", &M::AccountsCount);
  Add(source, model, "AccountsEmpty", &M::AccountsEmpty);
  Add(source, model, "DialogVisible", &M::DialogVisible);
  Add(source, model, "AccountDialogVisible", &M::AccountDialogVisible);
  Add(source, model, "EditingAccount", &M::EditingAccount);
  Add(source, model, "DeleteDialogVisible", &M::DeleteDialogVisible);
  Add(source, model, "NotesDialogVisible", &M::NotesDialogVisible);
  Add(source, model, "SettingsDialogVisible", &M::SettingsDialogVisible);
  Add(source, model, "AccountDialogTitle", &M::AccountDialogTitle);
  Add(source, model, "AccountDialogSub", &M::AccountDialogSub);
  Add(source, model, "AccountPasswordLabel", &M::AccountPasswordLabel);
  Add(source, model, "AccountPasswordHint", &M::AccountPasswordHint);
  Add(source, model, "AccountLoginHint", &M::AccountLoginHint);
  Add(source, model, "DeleteTitle", &M::DeleteTitle);
  Add(source, model, "TpmSetupVisible", &M::TpmSetupVisible);
  Add(source, model, "MainVisible", &M::MainVisible);
  Add(source, model, "LanguageCode", &M::LanguageCode);
  Add(source, model, "LanguagePickerVisible", &M::LanguagePickerVisible);
  Add(source, model, "CanChooseWorld", &M::CanChooseWorld);
  Add(source, model, "CanChoose", &M::CanChoose);
  Add(source, model, "ChooserGrouped", &M::ChooserGrouped);
  Add(source, model, "ChooserText", &M::ChooserText);
  Add(source, model, "ChosenWorldDown", &M::ChosenWorldDown);
  Add(source, model, "HeroTitle", &M::HeroTitle);
  Add(source, model, "HeroEyebrow", &M::HeroEyebrow);
  Add(source, model, "HeroLine", &M::HeroLine);
  Add(source, model, "PillText", &M::PillText);
  Add(source, model, "PillVisible", &M::PillVisible);
  Add(source, model, "PillGood", &M::PillGood);
  Add(source, model, "PlayAs", &M::PlayAs);

  // The notices list: the texts as they are now.
  auto& notices = const_cast<core::ObservableList<std::string>&>(model.Notices());
  source.List("Notices", notices.CollectionChanged, [&model] {
    QStringList texts;
    for (const std::string& notice : model.Notices())
      texts.push_back(QString::fromStdString(notice));
    return QVariant(texts);
  });

  const std::pair<const char*, AsyncCommand& (M::*)()> commands[] = {
      {"PlayCommand", &M::PlayCommand},
      {"RetryCommand", &M::RetryCommand},
      {"FullCheckCommand", &M::FullCheckCommand},
      {"AddAccountCommand", &M::AddAccountCommand},
      {"RemoveAccountCommand", &M::RemoveAccountCommand},
      {"OpenAddAccountCommand", &M::OpenAddAccountCommand},
      {"SaveEditCommand", &M::SaveEditCommand},
      {"SaveAccountDialogCommand", &M::SaveAccountDialogCommand},
      {"ConfirmDeleteCommand", &M::ConfirmDeleteCommand},
      {"KeepAccountCommand", &M::KeepAccountCommand},
      {"CloseDialogCommand", &M::CloseDialogCommand},
      {"OpenNotesCommand", &M::OpenNotesCommand},
      {"OpenSettingsCommand", &M::OpenSettingsCommand},
      {"ConfirmLanguageCommand", &M::ConfirmLanguageCommand},
      {"TpmContinueCommand", &M::TpmContinueCommand},
      {"TpmBackCommand", &M::TpmBackCommand},
      {"OpenWebsiteCommand", &M::OpenWebsiteCommand},
      {"OpenNewsCommand", &M::OpenNewsCommand},
      {"OpenFeaturesCommand", &M::OpenFeaturesCommand},
      {"OpenRulesCommand", &M::OpenRulesCommand},
      {"OpenSupportCommand", &M::OpenSupportCommand},
      {"OpenDiscordCommand", &M::OpenDiscordCommand},
  };
  for (const auto& [name, command] : commands) source.Command(name, (model.*command)());
}

}  // namespace kova::ui
