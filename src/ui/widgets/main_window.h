// The launcher's main window: one fixed-size borderless window whose element tree (the frame,
// the top bar, the main panel, the accounts panel and the bottom bar) is built once and then
// changes only through its bindings to the view model. The window's own code is the host side
// of the view model: hiding while the game runs, the closing rules, the fit to the screen, the
// first check and the few handlers that bindings cannot express.
#pragma once

#include <QUrl>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "core/window_host.h"
#include "ui/widgets/binder.h"
#include "ui/widgets/window_model.h"

class QIcon;

namespace kova::ui {

class ChooserPopup;
class FitHost;

// How the items of the window's two lists are drawn.
struct ItemTemplates {
  Binder::ItemTemplate account_row;
  Binder::ItemTemplate chooser_entry;
};

class MainWindow : public QWidget, public core::IWindowHost {
  Q_OBJECT

 public:
  static constexpr int kWidth = 1120;
  static constexpr int kHeight = 680;
  // The platform's folder picker, opening in `start` (the current game folder): the folder
  // picked (an empty address: none); throws on failure.
  using FolderPicker =
      std::function<QUrl(QWidget& parent, const QString& title, const QUrl& start)>;

  // With no source the tree is built without any binding; with no model none of the host
  // hook-ups is made.
  explicit MainWindow(BindingSource* source, WindowModel* model = nullptr,
                      ItemTemplates templates = {}, QWidget* parent = nullptr);
  ~MainWindow() override;

  // The source's change notification by member name (UI thread); "" or "T" reads everything
  // again and puts the new language's display font in place.
  void Changed(std::string_view member);
  void CommandChanged(std::string_view command);

  // The family the elements that follow the display font use now.
  QString DisplayFontFamily() const { return display_family_; }
  // The fit factor for a working area of that many logical pixels: never above 1.
  static double FitScale(double width, double height);
  // The factor the content is drawn at now.
  double Scale() const;
  // The whole content; while it is drawn scaled it is no child of the window, so look-ups of
  // named elements start here.
  QWidget& Content() const { return *frame_; }
  // Fits the window into a working area given in device pixels at `scaling`.
  void FitTo(const QRect& area, double scaling);
  // The window icon from the brand icon's ICO bytes (an empty icon when they are unusable).
  static QIcon BrandIcon(const std::vector<std::uint8_t>& ico);
  // Gives `window` the icon made from the ICO bytes that `ico` returns; when it throws (no brand
  // icon carried), the platform's default icon stays. Both windows take their icon this way.
  static void SetBrandIcon(QWidget& window, const std::function<std::vector<std::uint8_t>()>& ico);
  // One line for the log: what the play button, the language picker and the TPM screen say.
  QString Shows() const;
  // The native window, or 0 while there is none.
  std::uintptr_t WindowHandle() const;
  void SetFolderPicker(FolderPicker picker) { folder_picker_ = std::move(picker); }

  // The view model's host.
  void GoAway() override;
  void ComeBack() override;
  bool HiddenWhilePlaying() const override { return hidden_while_playing_; }
  void SetExitNow(bool exit_now) override { exit_now_ = exit_now; }
  bool ExitNow() const { return exit_now_; }
  bool GoAwayPending() const { return go_away_pending_; }
  // A close by the program: no rule turns it into hiding.
  void Close() override;

 public slots:
  // The top bar's close button: while the game runs, it hides the window instead.
  void OnCloseClick();
  void OnMinimize();
  // A chooser entry was clicked: the popup closes (the entry's command makes the choice).
  void OnChooserEntryClick();
  // The settings dialog's check-every-file button closes the dialog (its command checks).
  void OnCheckEveryFile();
  // The settings dialog's change-folder button: the folder picker, then the hand-over.
  void OnChangeFolder();

 signals:
  // Emitted once, at the first show.
  void Opened();
  // The window asked the platform to move it with the pointer.
  void DragStarted();

 protected:
  // A press of the pointer anywhere in the window ends the keyboard's focus ring.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QWidget* BuildTopBar();
  QWidget* BuildMainPanel();
  QWidget* BuildHero();
  QWidget* BuildTiles();
  void SetDisplayFont(const texts::Texts& texts);
  void OnDragPressed();
  void FitToWorkingArea();
  void GoAwayWhilePlaying();
  void PostGoAway();

  std::unique_ptr<Binder> binder_;
  WindowModel* model_;
  FitHost* fit_root_ = nullptr;
  QWidget* frame_ = nullptr;
  ItemTemplates templates_;
  ChooserPopup* chooser_popup_ = nullptr;
  QString display_family_;
  FolderPicker folder_picker_;
  bool opened_once_ = false;
  bool exit_now_ = false;
  bool go_away_pending_ = false;
  bool hidden_while_playing_ = false;
  bool closing_by_program_ = false;
};

}  // namespace kova::ui
