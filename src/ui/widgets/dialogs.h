// The four dialogs of the main window (account, delete question, patch notes, settings) and the
// layer that holds them over the dimmed main panel. They open and close only through the view
// model's members (DialogVisible, AccountDialogVisible, ...): the window places the layer over
// both rows of its main panel and never shows a dialog itself.
#pragma once

#include <QFrame>
#include <QPointer>
#include <functional>
#include <utility>
#include <vector>

#include "ui/widgets/binder.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kova::ui {

// The window's click handlers that run before a button's own command.
struct DialogHandlers {
  std::function<void()> change_folder;     // ChangeFolderButton: the folder picker
  std::function<void()> check_every_file;  // CheckEveryFileButton: before FullCheckCommand
};

// Adding and editing a saved account ("AccountDialog"). Enter inside it saves.
class AccountDialog : public QFrame {
  Q_OBJECT

 public:
  static constexpr int kWidth = 380;
  static constexpr int kLoginLength = 14;
  static constexpr int kPasswordLength = 16;
  static constexpr int kAliasLength = 24;

  explicit AccountDialog(Binder& binder, QWidget* parent = nullptr);
};

// The delete question ("DeleteDialog").
class DeleteDialog : public QFrame {
  Q_OBJECT

 public:
  static constexpr int kWidth = 380;
  explicit DeleteDialog(Binder& binder, QWidget* parent = nullptr);
};

// The patch notes ("NotesDialog"); notes taller than 340 scroll inside it.
class NotesDialog : public QFrame {
  Q_OBJECT

 public:
  static constexpr int kWidth = 620;
  static constexpr int kNotesHeight = 340;
  explicit NotesDialog(Binder& binder, QWidget* parent = nullptr);
};

// The settings ("SettingsDialog"): language, game folder and the full check.
class SettingsDialog : public QFrame {
  Q_OBJECT

 public:
  static constexpr int kWidth = 520;
  SettingsDialog(Binder& binder, DialogHandlers handlers, QWidget* parent = nullptr);

 private:
  DialogHandlers handlers_;
};

// The scrim ("DialogScrim") with the four dialogs, each centred; a dialog taller than the
// window scrolls inside it. The open dialog holds the keyboard: its first input has the focus
// when it opens, Tab goes round its own controls, nothing outside it in the window takes the
// focus, and when it closes the focus goes back where it was.
class DialogLayer : public QFrame {
  Q_OBJECT

 public:
  DialogLayer(Binder& binder, DialogHandlers handlers, QWidget* parent = nullptr);
  ~DialogLayer() override;

  AccountDialog& Account() const { return *account_; }
  DeleteDialog& Delete() const { return *delete_; }
  NotesDialog& Notes() const { return *notes_; }
  SettingsDialog& Settings() const { return *settings_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Follows the open dialog after each change of the dialogs' members.
  void HoldFocus();
  void Keep(QWidget& w);
  void Release();

  QWidget* held_ = nullptr;
  std::vector<std::pair<QPointer<QWidget>, Qt::FocusPolicy>> kept_;
  QPointer<QWidget> last_focus_;
  QPointer<QWidget> focus_before_;
  bool keyboard_before_ = false;
  AccountDialog* account_;
  DeleteDialog* delete_;
  NotesDialog* notes_;
  SettingsDialog* settings_;
};

}  // namespace kova::ui
