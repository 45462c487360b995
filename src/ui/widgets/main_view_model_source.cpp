/*
 * Registers the main view model on an ObservableSource. Each member becomes a named getter
 * converted to QVariant, and each command is registered under its name. The account rows and
 * chooser entries are lists whose items get child sources, created from the parent by ItemSource.
 * The macros stringize the member name, so the name a widget binds to is exactly the getter's name
 * in the view model.
 */
#include "ui/widgets/main_view_model_source.h"

// The view model's headers come before Qt's, which make "signals" a macro.
// clang-format off
#include "core/main_view_model.h"
// clang-format on

#include <QStringList>
#include <string>

#include "ui/widgets/observable_source.h"

namespace kova::ui {
namespace {

// The overload set decides the QVariant type: text becomes a QString, a flag stays bool and a
// number stays double.
QVariant V(const std::string& text) { return QString::fromStdString(text); }
QVariant V(bool flag) { return flag; }
QVariant V(double value) { return value; }

}  // namespace

// Each entry reads the member of the same name.
#define KOVA_MEMBER(object, name) source.Member(#name, [o = &object] { return V(o->name()); })
// Passes the command object fetched once at registration, not a getter. KOVA_MEMBER captures the
// object's address, so the object must outlive the source.
#define KOVA_COMMAND(object, name) source.Command(#name, object.name())

namespace {

// Builds one account row's child source. It lists ChooseCommand as well as the members and
// commands that AccountRowItem lists itself. row_ptr must not be null.
std::shared_ptr<BindingSource> RowSource(const ObservableSource& parent,
                                         const std::shared_ptr<core::AccountRow>& row_ptr) {
  // ItemSource is callable on a const parent, so the factories below need only a const reference.
  std::shared_ptr<ObservableSource> item = parent.ItemSource(row_ptr);
  ObservableSource& source = *item;
  core::AccountRow& row = *row_ptr;
  KOVA_MEMBER(row, Shown);
  KOVA_MEMBER(row, Login);
  KOVA_MEMBER(row, Chosen);
  KOVA_MEMBER(row, CanChoose);
  KOVA_MEMBER(row, EditLabel);
  KOVA_MEMBER(row, DeleteLabel);
  KOVA_COMMAND(row, ChooseCommand);
  KOVA_COMMAND(row, EditCommand);
  KOVA_COMMAND(row, DeleteCommand);
  return item;
}

// Same pattern for a chooser entry: five members and its ChooseCommand. entry_ptr must not be
// null.
std::shared_ptr<BindingSource> EntrySource(const ObservableSource& parent,
                                           const std::shared_ptr<core::ChooserEntry>& entry_ptr) {
  std::shared_ptr<ObservableSource> item = parent.ItemSource(entry_ptr);
  ObservableSource& source = *item;
  core::ChooserEntry& entry = *entry_ptr;
  KOVA_MEMBER(entry, Name);
  KOVA_MEMBER(entry, GroupName);
  KOVA_MEMBER(entry, HeaderVisible);
  KOVA_MEMBER(entry, Chosen);
  KOVA_MEMBER(entry, ChosenLabel);
  KOVA_COMMAND(entry, ChooseCommand);
  return item;
}

}  // namespace

// The getters and factories capture model and source by address or reference, so both must outlive
// every use the source makes of them.
void AddMainViewModelMembers(ObservableSource& source, core::MainViewModel& model) {
  // The frame, the top bar and the main panel.
  KOVA_MEMBER(model, Title);
  KOVA_MEMBER(model, BrandMark);
  KOVA_MEMBER(model, LanguageCode);
  KOVA_MEMBER(model, MainVisible);
  KOVA_MEMBER(model, LanguagePickerVisible);
  KOVA_MEMBER(model, TpmSetupVisible);
  KOVA_MEMBER(model, PillVisible);
  KOVA_MEMBER(model, PillGood);
  KOVA_MEMBER(model, PillText);
  KOVA_MEMBER(model, IsKilled);
  KOVA_MEMBER(model, KillText);
  KOVA_MEMBER(model, MaintenanceVisible);
  KOVA_MEMBER(model, MaintenanceText);
  KOVA_MEMBER(model, WorldMaintenanceVisible);
  KOVA_MEMBER(model, WorldMaintenanceText);
  KOVA_MEMBER(model, WarningVisible);
  KOVA_MEMBER(model, Warning);
  KOVA_MEMBER(model, PlayMessageVisible);
  KOVA_MEMBER(model, PlayMessage);
  KOVA_MEMBER(model, HeroEyebrow);
  KOVA_MEMBER(model, HeroTitle);
  KOVA_MEMBER(model, HeroLine);
  KOVA_MEMBER(model, NotesVisible);
  // Registered by hand, because no V overload takes the vector of strings; each notice becomes one
  // entry of a QStringList.
  source.Member("Notices", [&model] {
    QStringList notices;
    for (const std::string& notice : model.Notices()) notices << QString::fromStdString(notice);
    return QVariant(notices);
  });
  source.Follow("Notices", model.Notices());
  // The accounts panel and the bottom bar.
  KOVA_MEMBER(model, AccountsCount);
  KOVA_MEMBER(model, AccountsEmpty);
  KOVA_MEMBER(model, ProgressPercentText);
  KOVA_MEMBER(model, Status);
  KOVA_MEMBER(model, StageVisible);
  KOVA_MEMBER(model, ProgressText);
  KOVA_MEMBER(model, Detail);
  KOVA_MEMBER(model, DetailVisible);
  KOVA_MEMBER(model, ProgressAmount);
  KOVA_MEMBER(model, ProgressPercent);
  KOVA_MEMBER(model, BarIndeterminate);
  KOVA_MEMBER(model, LauncherVersionText);
  KOVA_MEMBER(model, CanRetry);
  KOVA_MEMBER(model, CanChoose);
  KOVA_MEMBER(model, ChooserText);
  KOVA_MEMBER(model, CanPlay);
  KOVA_MEMBER(model, PlayAs);
  // A const alias of source, so each factory captures it by reference and calls ItemSource on it.
  const ObservableSource& parent = source;
  // Each list gets the model's collection and a factory that makes one child source per item.
  source.List<std::shared_ptr<core::AccountRow>>(
      "AccountRows", model.AccountRows(),
      [&parent](const std::shared_ptr<core::AccountRow>& row) { return RowSource(parent, row); });
  source.List<std::shared_ptr<core::ChooserEntry>>(
      "ChooserEntries", model.ChooserEntries(),
      [&parent](const std::shared_ptr<core::ChooserEntry>& entry) {
        return EntrySource(parent, entry);
      });
  // The dialogs, the settings and the first-run screens.
  KOVA_MEMBER(model, DialogVisible);
  KOVA_MEMBER(model, AccountDialogVisible);
  KOVA_MEMBER(model, EditingAccount);
  KOVA_MEMBER(model, DeleteDialogVisible);
  KOVA_MEMBER(model, NotesDialogVisible);
  KOVA_MEMBER(model, SettingsDialogVisible);
  KOVA_MEMBER(model, AccountDialogTitle);
  KOVA_MEMBER(model, AccountDialogSub);
  KOVA_MEMBER(model, AccountPasswordLabel);
  KOVA_MEMBER(model, AccountPasswordHint);
  KOVA_MEMBER(model, AccountLoginHint);
  KOVA_MEMBER(model, AccountProblem);
  KOVA_MEMBER(model, HasAccountProblem);
  KOVA_MEMBER(model, DeleteTitle);
  KOVA_MEMBER(model, PatchNotes);
  KOVA_MEMBER(model, FolderProblem);
  KOVA_MEMBER(model, ClientFolder);
  KOVA_MEMBER(model, CanChangeFolder);

  KOVA_COMMAND(model, PlayCommand);
  KOVA_COMMAND(model, RetryCommand);
  KOVA_COMMAND(model, FullCheckCommand);
  KOVA_COMMAND(model, AddAccountCommand);
  KOVA_COMMAND(model, RemoveAccountCommand);
  KOVA_COMMAND(model, OpenAddAccountCommand);
  KOVA_COMMAND(model, SaveEditCommand);
  KOVA_COMMAND(model, SaveAccountDialogCommand);
  KOVA_COMMAND(model, ConfirmDeleteCommand);
  KOVA_COMMAND(model, KeepAccountCommand);
  KOVA_COMMAND(model, CloseDialogCommand);
  KOVA_COMMAND(model, OpenNotesCommand);
  KOVA_COMMAND(model, OpenSettingsCommand);
  KOVA_COMMAND(model, ConfirmLanguageCommand);
  KOVA_COMMAND(model, TpmContinueCommand);
  KOVA_COMMAND(model, TpmBackCommand);
  KOVA_COMMAND(model, OpenWebsiteCommand);
  KOVA_COMMAND(model, OpenNewsCommand);
  KOVA_COMMAND(model, OpenFeaturesCommand);
  KOVA_COMMAND(model, OpenRulesCommand);
  KOVA_COMMAND(model, OpenSupportCommand);
  KOVA_COMMAND(model, OpenDiscordCommand);
}

#undef KOVA_MEMBER
#undef KOVA_COMMAND

}  // namespace kova::ui
