/*
 * Registers the main view model on the window's binding source: texts as strings, flags as
 * booleans, three writable account inputs, the languages as codes, and commands. Tables of
 * pointers to getter members let one loop register each kind. Every member lambda reads through
 * the model pointer each time it is read, so the model has to outlive the source's use of them.
 * Writes go the other way through setters: plain UTF-8 for the login and alias, SecretUtf8 for the
 * password, a code turned back into a language for SelectedLanguage.
 */
#include "ui/widgets/dialog_members.h"

#include <QStringList>
#include <string>
#include <string_view>

#include "base/text.h"

namespace kova::ui {
namespace {

// fromStdString reads the bytes as UTF-8.
QVariant Q(const std::string& text) { return QString::fromStdString(text); }

// The text as UTF-8, converted from its UTF-16 straight into the one string that is handed on
// (the view model wipes it): toStdString would leave an unwiped UTF-8 copy behind in the
// toolkit's memory.
std::string SecretUtf8(const QString& typed) {
  // The QString's UTF-16 units are viewed in place; size counts units, not characters.
  return kova::text::Utf16ToUtf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(typed.utf16()),
                          static_cast<std::size_t>(typed.size())));
}

// A null language gives an empty string, not an invalid QVariant; in Languages such a language
// becomes an empty code.
QVariant CodeOf(const texts::Texts* language) {
  return language ? QString::fromUtf8(language->CODE.data(),
                                      static_cast<qsizetype>(language->CODE.size()))
                  : QString();
}

}  // namespace

void AddDialogMembers(ObservableSource& source, core::MainViewModel& model) {
  core::MainViewModel* m = &model;
  using Text = std::string (core::MainViewModel::*)() const;
  using Flag = bool (core::MainViewModel::*)() const;
  const std::pair<const char*, Text> texts[] = {
      {"AccountDialogTitle", &core::MainViewModel::AccountDialogTitle},
      {"AccountDialogSub", &core::MainViewModel::AccountDialogSub},
      {"AccountLoginHint", &core::MainViewModel::AccountLoginHint},
      {"AccountPasswordLabel", &core::MainViewModel::AccountPasswordLabel},
      {"AccountPasswordHint", &core::MainViewModel::AccountPasswordHint},
      {"AccountProblem", &core::MainViewModel::AccountProblem},
      {"DeleteTitle", &core::MainViewModel::DeleteTitle},
      {"PatchNotes", &core::MainViewModel::PatchNotes},
      {"ClientFolder", &core::MainViewModel::ClientFolder},
      {"FolderProblem", &core::MainViewModel::FolderProblem},
      {"BrandMark", &core::MainViewModel::BrandMark},
  };
  for (const auto& [name, getter] : texts) {
    // Calls the getter on every read, so a notification always shows the model's current value.
    source.Member(name, [m, getter] { return Q((m->*getter)()); });
  }
  const std::pair<const char*, Flag> flags[] = {
      {"DialogVisible", &core::MainViewModel::DialogVisible},
      {"AccountDialogVisible", &core::MainViewModel::AccountDialogVisible},
      {"EditingAccount", &core::MainViewModel::EditingAccount},
      {"HasAccountProblem", &core::MainViewModel::HasAccountProblem},
      {"DeleteDialogVisible", &core::MainViewModel::DeleteDialogVisible},
      {"NotesDialogVisible", &core::MainViewModel::NotesDialogVisible},
      {"SettingsDialogVisible", &core::MainViewModel::SettingsDialogVisible},
      {"CanChangeFolder", &core::MainViewModel::CanChangeFolder},
      {"LanguagePickerVisible", &core::MainViewModel::LanguagePickerVisible},
      {"TpmSetupVisible", &core::MainViewModel::TpmSetupVisible},
  };
  for (const auto& [name, getter] : flags) {
    // The bool is wrapped as a QVariant, which the binder's Visible and Enabled read with toBool.
    source.Member(name, [m, getter] { return QVariant((m->*getter)()); });
  }

  // The account inputs are written by the boxes.
  source.Member(
      "NewAccountName", [m] { return Q(m->NewAccountName()); },
      [m](const QVariant& v) { m->SetNewAccountName(v.toString().toStdString()); });
  // The password never comes back as text: the box is the one holder of what was typed, and
  // the member only says when the view model has let go of it (empty), so that the box empties.
  source.Member(
      "NewAccountPassword",
      [m] { return m->NewAccountPassword().empty() ? QVariant(QString()) : QVariant(); },
      [m](const QVariant& v) { m->SetNewAccountPassword(SecretUtf8(v.toString())); });
  // The alias, like the login, is converted through toStdString; only the password takes the
  // SecretUtf8 path.
  source.Member(
      "NewAccountAlias", [m] { return Q(m->NewAccountAlias()); },
      [m](const QVariant& v) { m->SetNewAccountAlias(v.toString().toStdString()); });

  source.Member("Languages", [m] {
    QStringList codes;
    for (const texts::Texts* language : m->Languages()) codes << CodeOf(language).toString();
    return QVariant(codes);
  });
  source.Member(
      "SelectedLanguage", [m] { return CodeOf(m->SelectedLanguage()); },
      [m](const QVariant& v) {
        // The binding writes a code; ForCode turns it back into the language object the model
        // keeps.
        m->SetSelectedLanguage(texts::Texts::ForCode(v.toString().toStdString()));
      });

  const std::pair<const char*, core::AsyncCommand& (core::MainViewModel::*)()> commands[] = {
      {"SaveAccountDialogCommand", &core::MainViewModel::SaveAccountDialogCommand},
      {"CloseDialogCommand", &core::MainViewModel::CloseDialogCommand},
      {"AddAccountCommand", &core::MainViewModel::AddAccountCommand},
      {"SaveEditCommand", &core::MainViewModel::SaveEditCommand},
      {"KeepAccountCommand", &core::MainViewModel::KeepAccountCommand},
      {"ConfirmDeleteCommand", &core::MainViewModel::ConfirmDeleteCommand},
      {"FullCheckCommand", &core::MainViewModel::FullCheckCommand},
      {"ConfirmLanguageCommand", &core::MainViewModel::ConfirmLanguageCommand},
      {"TpmContinueCommand", &core::MainViewModel::TpmContinueCommand},
      {"TpmBackCommand", &core::MainViewModel::TpmBackCommand},
  };
  // Unlike the members, each command getter runs once, here, and its command object is what the
  // source is given.
  for (const auto& [name, command] : commands) source.Command(name, (m->*command)());
}

}  // namespace kova::ui
