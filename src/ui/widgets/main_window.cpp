/*
 * Builds the launcher's frameless, fixed-size main window. It holds a top bar, a main panel with
 * hero, tiles, accounts column and play bar, and two first-run screens stacked over the panel.
 * When a BindingSource is given, a Binder ties each widget's text, visibility and command to named
 * members. Without one, the widgets stay static and the first-run screens stay empty. An optional
 * WindowModel gets the native handle, the log lines and the close decisions. On the first show the
 * window centres itself and may shrink to fit the screen through FitHost. Closing while the game
 * plays is turned into a deferred hide, and exit_now_ lets the program close for real.
 */
#include "ui/widgets/main_window.h"

#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFrame>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QImageReader>
#include <QKeySequence>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <optional>

#include "base/errors.h"
#include "base/path_text.h"
#include "texts/texts.h"
#include "ui/widgets/accounts_panel.h"
#include "ui/widgets/chooser_popup.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/item_templates.h"
#include "ui/widgets/language_picker.h"
#include "ui/widgets/painted.h"
#include "ui/widgets/play_bar.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/tpm_setup_screen.h"
#include "ui/widgets/window_parts.h"
#include "ui/widgets/window_style.h"

namespace kova::ui {

// The container around the whole content. At a factor below 1 the content moves into a scene
// drawn scaled, which keeps its layout at the design size and maps the pointer back.
class FitHost : public QWidget {
 public:
  // At factor 1 the content sits directly in a margin-free layout; no scene or view exists until
  // the first SetScale.
  explicit FitHost(QWidget* content) : content_(content) {
    setObjectName(QStringLiteral("FitRoot"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->addWidget(content);
  }

  // Stays 1 until SetScale has been called once.
  double Scale() const { return scale_; }

  // The first call moves the content out of the layout into a new scene and view. Later calls only
  // replace the view's transform. The content is never moved back, so a later factor of 1 still
  // draws through the scene. At 0.75 the content keeps its design size and the view paints it at
  // three quarters of each side.
  void SetScale(double scale) {
    if (!view_) {
      layout_->removeWidget(content_);
      // A widget placed into a graphics scene must be top-level, so it is detached from this host
      // first.
      content_->setParent(nullptr);
      // Parented to the host so the scene is deleted with it.
      auto* scene = new QGraphicsScene(this);
      scene->addWidget(content_);
      view_ = new QGraphicsView(scene);
      view_->setObjectName(QStringLiteral("FitView"));
      view_->setFrameShape(QFrame::NoFrame);
      view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      // Left-top alignment keeps the scaled content at the window's corner instead of centring it
      // in the view.
      view_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      view_->setStyleSheet(QStringLiteral("#FitView { background: #0A0B0D; }"));
      layout_->addWidget(view_);
    }
    scale_ = scale;
    view_->setTransform(QTransform::fromScale(scale, scale));
  }

 private:
  // The frame given at construction. It lives in the layout at scale 1 and in the scene after the
  // first SetScale.
  QWidget* content_;
  QVBoxLayout* layout_;
  // Null means the content is still in the plain layout; SetScale tests this to build the scene
  // only once.
  QGraphicsView* view_ = nullptr;
  double scale_ = 1;
};

namespace {

using texts::Texts;

// Uses the view's explicit length, so the text needs no terminating zero.
QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A transparent area that still takes presses: the top bar's drag region.
class DragArea : public QWidget {
 public:
  // Called on a left-button press; when empty, presses are ignored.
  std::function<void()> on_press;

 protected:
  // Only the press is handled. The drag itself is left to the system move that OnDragPressed
  // starts.
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && on_press) on_press();
  }
};

// A tile: a big faint icon past the bottom right corner, an optional outside-link mark, a title
// that follows the display font and a hint.
class TileButton : public QPushButton {
 public:
  // big_ is created in the member initialiser, before the mark and the labels. Children paint in
  // creation order, so the icon lies under the texts as a watermark.
  TileButton(const QString& name, std::string_view shape, bool outside, const QString& label_name)
      : big_(new IconWidget(shape, 74, 1.2, QColor::fromRgba(0x2EE4C27A), this)) {
    setObjectName(name);
    SetClasses(*this, QStringLiteral("tile"));
    if (outside) {
      mark_ = new IconWidget("IconOutside", 13, 2, ThemeColor("Faint"), this);
      mark_->setObjectName(name + QStringLiteral("Outside"));
    }
    big_->setObjectName(name + QStringLiteral("Icon"));
    title = new QLabel;
    title->setObjectName(label_name);
    title->setProperty("display", true);
    title->setWordWrap(true);
    title->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 700;"));
    // Both labels let clicks through to the button underneath them.
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    hint = new QLabel;
    hint->setObjectName(name + QStringLiteral("Hint"));
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("font-size: 11.5px; font-weight: 400; color: #9A9DA4;"));
    hint->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QVBoxLayout(this);
    // Inside the 1 px border. The texts may reach into the bottom padding (a third line of a
    // long hint) rather than be cut there.
    layout->setContentsMargins(1 + 16, 1 + 12, 1 + 16 + 18, 0);
    // The right margin is 1 + 16 + 18 = 35. The 13 px mark starts at width - 30, so the texts end
    // 5 px before it.
    layout->setSpacing(0);
    layout->addWidget(title);
    layout->addSpacing(4);
    layout->addWidget(hint);
    // The stretch keeps title and hint at the top whatever the tile's height.
    layout->addStretch();
  }

  // Public so that BuildTiles can bind the title's and hint's texts directly.
  QLabel* title;
  QLabel* hint;

 protected:
  // The icons are not in the layout, so they are placed by hand on every resize.
  void resizeEvent(QResizeEvent* event) override {
    QPushButton::resizeEvent(event);
    // Inside the border and the padding at the right and bottom, reaching 22 past the corner
    // (clipped); a faint watermark under the texts.
    big_->move(width() - 1 - 16 - 74 + 22, height() - 1 - 12 - 74 + 22);
    // The mark sits inside the top-right padding: x = width - 30, y = 13.
    if (mark_) mark_->move(width() - 1 - 16 - 13, 1 + 12);
  }

 private:
  IconWidget* big_;
  IconWidget* mark_ = nullptr;
};

// An empty style leaves the label's style sheet untouched.
QLabel* MakeLabel(const QString& name, const QString& style = {}) {
  auto* label = new QLabel;
  label->setObjectName(name);
  if (!style.isEmpty()) label->setStyleSheet(style);
  return label;
}

// The text label becomes the banner's only child. It wraps, and long paths may break inside words.
QFrame* MakeBanner(const QString& name, const QString& classes, QLabel* text) {
  auto* banner = new QFrame;
  banner->setObjectName(name);
  SetClasses(*banner, classes);
  auto* layout = new QVBoxLayout(banner);
  layout->setContentsMargins(0, 0, 0, 0);
  text->setWordWrap(true);
  BreakLongWords(*text, WordBreaks::kPaths);
  layout->addWidget(text);
  return banner;
}

}  // namespace

// Order matters. binder_ must exist before any Build call, because each Build call binds only when
// it is set. frame_ must be set before SetDisplayFont, which writes frame_'s style sheet.
MainWindow::MainWindow(BindingSource* source, WindowModel* model, ItemTemplates templates,
                       QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      model_(model),
      templates_(std::move(templates)) {
  setObjectName(QStringLiteral("MainWindow"));
  setProperty("kovaWindow", true);
  setAttribute(Qt::WA_StyledBackground);
  // The window starts at the design size; FitTo may shrink it later.
  setFixedSize(kWidth, kHeight);
  setWindowFlag(Qt::WindowMaximizeButtonHint, false);
  // A null source leaves binder_ empty, and every binding branch below is skipped.
  if (source) binder_ = std::make_unique<Binder>(*source, this);
  // The native directory dialog, held in a member that OnChangeFolder calls.
  folder_picker_ = [](QWidget& parent, const QString& title, const QUrl& start) {
    return QFileDialog::getExistingDirectoryUrl(&parent, title, start);
  };
  HookWindowStyle(*this);
  // An application-wide filter, so presses on any widget reach eventFilter, including widgets
  // inside the scene. The destructor removes it.
  qApp->installEventFilter(this);

  auto* frame = new QFrame;
  frame_ = frame;
  frame->setObjectName(QStringLiteral("WindowFrame"));
  // The frame keeps the design size even when the window shrinks; FitHost scales its drawing
  // instead of relaying it out.
  frame->setFixedSize(kWidth, kHeight);
  // Before the content is built, so that each element is styled once, not again when the rule
  // arrives.
  SetDisplayFont(binder_ ? binder_->Source().Language() : Texts::English());
  fit_root_ = new FitHost(frame);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(fit_root_);

  auto* rows = new QVBoxLayout(frame);
  rows->setContentsMargins(0, 0, 0, 0);  // the border already insets the content
  rows->setSpacing(0);
  rows->addWidget(BuildTopBar());

  // The three screens lie over each other; their visibilities show one at a time.
  auto* screens = new QWidget;
  screens->setObjectName(QStringLiteral("Screens"));
  auto* overlay = new QStackedLayout(screens);
  // StackAll shows every screen that is visible on its own, instead of only a current index. The
  // bound visibilities decide which one appears.
  overlay->setStackingMode(QStackedLayout::StackAll);
  QWidget* main_panel = BuildMainPanel();
  overlay->addWidget(main_panel);
  // The two first-run screens bind their own visibility; without bindings they stay empty.
  QFrame* picker = binder_ ? new LanguagePicker(*binder_) : new QFrame;
  picker->setObjectName(QStringLiteral("LanguagePicker"));
  overlay->addWidget(picker);
  QFrame* tpm = binder_ ? new TpmSetupScreen(*binder_) : new QFrame;
  tpm->setObjectName(QStringLiteral("TpmSetup"));
  overlay->addWidget(tpm);
  rows->addWidget(screens, 1);

  if (binder_) {
    // The model's Title member becomes the native window title.
    binder_->Bind("Title", [this](const QVariant& v) { setWindowTitle(v.toString()); });
    binder_->Visible(*main_panel, "MainVisible");
    // Escape closes the open dialog only when CloseDialogCommand can run; otherwise it does
    // nothing.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] {
      BindingSource& s = binder_->Source();
      if (s.CanExecute("CloseDialogCommand")) s.Execute("CloseDialogCommand");
    });
    // Each language change re-checks the display font. SetDisplayFont returns early when the
    // family stays the same.
    binder_->OnLanguage([this](const Texts& t) { SetDisplayFont(t); });
  }

  if (model_) {
    // The handle is passed as a callback, so the model reads it when it needs it. WindowHandle
    // gives 0 while no native window exists.
    model_->Attach(this, [this] { return WindowHandle(); });
    // The icon bytes come from the model; SetBrandIcon keeps the default icon if they fail.
    SetBrandIcon(*this, [this] { return model_->BrandIcon(); });
  }
}

// Pairs with the installEventFilter in the constructor.
MainWindow::~MainWindow() { qApp->removeEventFilter(this); }

// Acts only while the window carries WA_KeyboardFocusChange, which Qt sets when focus moves by
// keyboard. A mouse press on one of this window's widgets clears it and repaints. The event is
// never consumed.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType() &&
      testAttribute(Qt::WA_KeyboardFocusChange)) {
    auto* pressed = static_cast<QWidget*>(watched);
    // The window's own widgets, also while its content is drawn scaled (then in a scene).
    if (pressed->window() == this || frame_->isAncestorOf(pressed)) {
      setAttribute(Qt::WA_KeyboardFocusChange, false);
      // Both are repainted because the scaled frame does not repaint together with the window.
      update();
      frame_->update();
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Forwards a member change to the binder; without a binder this does nothing.
void MainWindow::Changed(std::string_view member) {
  if (binder_) binder_->Changed(member);
}

// Forwards a command's changed state to the binder; without a binder this does nothing.
void MainWindow::CommandChanged(std::string_view command) {
  if (binder_) binder_->CommandChanged(command);
}

// Resetting frame_'s style sheet restyles every element under it, so an unchanged family returns
// early.
void MainWindow::SetDisplayFont(const Texts& texts) {
  const QString family = DisplayFamily(texts);
  if (family == display_family_) return;
  display_family_ = family;
  // The content's own rule hides the application's default for the elements that follow it
  // (on the content, which is no child of the window while it is drawn scaled).
  frame_->setStyleSheet(DisplayFontRule(family));
}

// startSystemMove needs a native window; DragStarted is emitted either way.
void MainWindow::OnDragPressed() {
  if (windowHandle()) windowHandle()->startSystemMove();
  emit DragStarted();
}

// Only the first show emits Opened, fits the window and starts the model's first check. Later
// shows, such as ComeBack, skip all three. The fit runs after the base showEvent, so screen()
// gives the screen the window opened on.
void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (opened_once_) return;
  opened_once_ = true;
  emit Opened();
  FitToWorkingArea();
  if (model_) model_->StartFirstCheck();
}

double MainWindow::FitScale(double width, double height) {
  if (width <= 0 || height <= 0) return 1;
  return std::min({1.0, width / kWidth, height / kHeight});
}

double MainWindow::Scale() const { return fit_root_->Scale(); }

// Multiplies the logical working area by the pixel ratio, and FitTo divides by it again. At ratio
// 1.5, a 1280 x 680 logical area becomes 1920 x 1020.
void MainWindow::FitToWorkingArea() {
  QScreen* screen = this->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  double scaling = screen->devicePixelRatio();
  // The negated test also catches a NaN ratio.
  if (!(scaling > 0)) scaling = 1;
  // Qt gives the working area in logical pixels.
  const QRect area = screen->availableGeometry();
  FitTo(QRect(static_cast<int>(area.x() * scaling), static_cast<int>(area.y() * scaling),
              static_cast<int>(area.width() * scaling), static_cast<int>(area.height() * scaling)),
        scaling);
}

// The factor is computed on the logical area size. Only a factor below 1 scales the content and
// shrinks the window; at 1 the size stays as built. The window is then centred in either case.
void MainWindow::FitTo(const QRect& area, double scaling) {
  if (!(scaling > 0)) scaling = 1;
  const double factor = FitScale(area.width() / scaling, area.height() / scaling);
  const int width = static_cast<int>(std::floor(factor * kWidth));
  const int height = static_cast<int>(std::floor(factor * kHeight));
  if (factor < 1) {
    fit_root_->SetScale(factor);
    setFixedSize(width, height);
  }
  // In the middle of the working area, at any factor (the window starts centred).
  const int left = area.x() + static_cast<int>((area.width() - width * scaling) * 0.5);
  const int top = area.y() + static_cast<int>((area.height() - height * scaling) * 0.5);
  move(static_cast<int>(left / scaling), static_cast<int>(top / scaling));
  // Only an actual shrink is logged.
  if (factor < 1 && model_) {
    model_->Log("window", "fitted to the screen's working area at " +
                              QString::number(factor, 'f', 2).toStdString());
  }
}

// Decodes ICO bytes with Qt's image reader. If the first read fails, the loop never runs and an
// empty icon is returned.
QIcon MainWindow::BrandIcon(const std::vector<std::uint8_t>& ico) {
  QByteArray bytes(reinterpret_cast<const char*>(ico.data()), static_cast<qsizetype>(ico.size()));
  QBuffer stream(&bytes);
  stream.open(QIODevice::ReadOnly);
  QImageReader reader(&stream, "ico");
  QIcon icon;
  // Every image of the file, so that each place takes the size that suits it.
  for (QImage image = reader.read(); !image.isNull(); image = reader.read()) {
    icon.addPixmap(QPixmap::fromImage(image));
    // Stops once the reader cannot move to another image in the file.
    if (!reader.jumpToNextImage()) break;
  }
  return icon;
}

// Only Exception from the callback or from decoding is caught; any other exception propagates to
// the caller.
void MainWindow::SetBrandIcon(QWidget& window,
                              const std::function<std::vector<std::uint8_t>()>& ico) {
  try {
    window.setWindowIcon(BrandIcon(ico()));
  } catch (const Exception&) {
    // No brand icon carried: the platform's default icon stays.
  }
}

// Builds one line of text. It always holds the play label (empty when missing). The picker's and
// TPM screen's titles are added only while those screens are not hidden and their labels exist,
// for example Play="…" picker="…".
QString MainWindow::Shows() const {
  auto text = [this](const char* name) {
    const auto* label = frame_->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? std::optional<QString>(label->text()) : std::nullopt;
  };
  auto shown = [this](const char* name) {
    const QWidget* w = frame_->findChild<QWidget*>(QString::fromLatin1(name));
    // isHidden reads the widget's own flag, so the answer holds even while the window itself is
    // not shown.
    return w && !w->isHidden();
  };
  QString line = QStringLiteral("Play=\"%1\"").arg(text("PlayLabel").value_or(QString()));
  if (shown("LanguagePicker")) {
    if (auto title = text("ChooseLanguageText"))
      line += QStringLiteral(" picker=\"%1\"").arg(*title);
  }
  if (shown("TpmSetup")) {
    if (auto title = text("TpmSetupTitle")) line += QStringLiteral(" tpm=\"%1\"").arg(*title);
  }
  return line;
}

// Returns 0 when no native window has been created yet.
std::uintptr_t MainWindow::WindowHandle() const {
  const QWindow* window = windowHandle();
  return window ? static_cast<std::uintptr_t>(window->winId()) : 0;
}

// The flag is set before hiding, so GoAwayWhilePlaying does not hide again while the game still
// runs.
void MainWindow::GoAway() {
  hidden_while_playing_ = true;
  hide();
  if (model_) {
    model_->Log("window",
                "gone: the game runs; the heartbeat, the kill switch, the Option.ini watch and the "
                "login check go on");
  }
}

// showNormal also restores a minimised window, which a plain show would leave minimised.
void MainWindow::ComeBack() {
  hidden_while_playing_ = false;
  if (isMinimized()) {
    showNormal();
  } else {
    show();
  }
  // On Windows this brings the native window to the foreground.
  raise();
  activateWindow();
  if (model_) model_->Log("window", "back");
}

// close() runs closeEvent synchronously, so the flag marks this close as the program's own for
// that one call.
void MainWindow::Close() {
  closing_by_program_ = true;
  close();
  closing_by_program_ = false;
}

// While the game plays and no exit is under way, the button only schedules a hide. Otherwise it
// closes through Close, so closeEvent sees a program close.
void MainWindow::OnCloseClick() {
  if (!exit_now_ && model_ && model_->Playing()) {
    PostGoAway();
    return;
  }
  Close();
}

void MainWindow::OnMinimize() { showMinimized(); }

// Hides the chooser popup, if one was built, after an entry was clicked.
void MainWindow::OnChooserEntryClick() {
  if (chooser_popup_) chooser_popup_->hide();
}

// Closes the open dialog when CloseDialogCommand can run; passed to DialogLayer as one of its
// actions.
void MainWindow::OnCheckEveryFile() {
  if (!binder_) return;
  BindingSource& s = binder_->Source();
  if (s.CanExecute("CloseDialogCommand")) s.Execute("CloseDialogCommand");
}

// Needs a model. A picker that throws becomes a notice carrying the error text. A cancelled dialog
// returns an empty URL, and that URL and any non-local one change nothing.
void MainWindow::OnChangeFolder() {
  if (!model_) return;
  QUrl picked;
  try {
    // Opens in the current game folder, not in the process's working folder.
    const QString current = binder_ ? binder_->Source().Read("ClientFolder").toString() : QString();
    picked = folder_picker_(
        *this,
        binder_ ? Q(binder_->Source().Language().GAME_FOLDER) : Q(Texts::English().GAME_FOLDER),
        current.isEmpty() ? QUrl() : QUrl::fromLocalFile(current));
  } catch (const std::exception& e) {
    model_->AddNotice(texts::Sentence::Format(&Texts::FOLDER_PICKER_FAILED, std::string(e.what())));
    return;
  }
  if (picked.isEmpty() || !picked.isLocalFile()) return;
  model_->SetClientFolder(PathFromUtf8(picked.toLocalFile().toStdString()));
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The player's own close (the taskbar, the system menu, Alt+F4: any close the program did
  // not ask for) while the game runs hides the window instead.
  if (!exit_now_ && model_ && model_->Playing() && !closing_by_program_) {
    event->ignore();
    PostGoAway();
    return;
  }
  if (model_) {
    // The model is told to close before the event is accepted. Only a program exit waits, up to
    // two seconds, for a self-update.
    model_->Close();
    if (exit_now_) model_->WaitForSelfUpdate(std::chrono::seconds(2));
  }
  QWidget::closeEvent(event);
  // A window that went away while the game ran is no visible window any more, so closing it
  // does not count as the last window closing: the program's own exit ends the loop here.
  if (exit_now_ && isHidden()) QCoreApplication::exit(0);
}

// Several close requests before the queued call runs lead to a single GoAwayWhilePlaying.
void MainWindow::PostGoAway() {
  if (go_away_pending_) return;
  go_away_pending_ = true;
  // After the close request in hand has finished; the phase is read again then.
  QMetaObject::invokeMethod(
      this, [this] { GoAwayWhilePlaying(); }, Qt::QueuedConnection);
}

// Re-reads the phase once the close request has finished. Still playing, it hides once. If the
// game has ended and the model asks to exit with it, the launcher closes for real. In any other
// case the window stays as it is.
void MainWindow::GoAwayWhilePlaying() {
  const bool pending = go_away_pending_;
  go_away_pending_ = false;
  if (!model_ || !pending) return;
  if (model_->Playing()) {
    if (!hidden_while_playing_) GoAway();
  } else if (model_->ExitWithGame() && !exit_now_) {
    model_->Log("window", "closed as the game closed with nothing to say; the launcher exits");
    // Set before Close, so closeEvent neither defers again nor skips the self-update wait, and it
    // ends the event loop if the window is hidden.
    exit_now_ = true;
    Close();
  }
}

// The whole bar's content lies inside the drag area. Presses that no child button takes reach it
// and start a window move.
QWidget* MainWindow::BuildTopBar() {
  auto* bar = new QFrame;
  bar->setObjectName(QStringLiteral("TopBar"));
  bar->setFixedHeight(43);
  auto* bar_layout = new QHBoxLayout(bar);
  bar_layout->setContentsMargins(18, 0, 8, 0);

  auto* drag = new DragArea;
  drag->setObjectName(QStringLiteral("DragRegion"));
  drag->on_press = [this] { OnDragPressed(); };
  bar_layout->addWidget(drag);
  auto* columns = new QHBoxLayout(drag);
  columns->setContentsMargins(0, 0, 0, 0);
  columns->setSpacing(0);

  auto* brand = new QHBoxLayout;
  brand->setSpacing(10);
  auto* mark = new IconWidget("IconMark", 22, 1.6, ThemeColor("GoldStrong"));
  mark->setObjectName(QStringLiteral("BrandMarkIcon"));
  brand->addWidget(mark, 0, Qt::AlignVCenter);
  auto* brand_text =
      MakeLabel(QStringLiteral("BrandText"),
                QStringLiteral("font-size: 13px; font-weight: 700; color: #E4C27A;"));
  brand_text->setProperty("displayFixed", true);
  QFont spaced = brand_text->font();
  // Fixed 3.6 px spacing between the brand letters.
  spaced.setLetterSpacing(QFont::AbsoluteSpacing, 3.6);
  brand_text->setFont(spaced);
  brand->addWidget(brand_text, 0, Qt::AlignVCenter);
  columns->addLayout(brand);

  auto* links_bar = new QWidget;
  links_bar->setObjectName(QStringLiteral("LinksBar"));
  auto* links = new QHBoxLayout(links_bar);
  links->setContentsMargins(22, 0, 0, 0);
  links->setSpacing(2);
  struct Link {
    const char* name;
    texts::TextKey key;
    const char* command;
  };
  // Each link gives an object name, the text key its label follows and the command it runs.
  const Link link_list[] = {{"WebsiteButton", &Texts::WEBSITE, "OpenWebsiteCommand"},
                            {"SupportButton", &Texts::SUPPORT, "OpenSupportCommand"},
                            {"RulesButton", &Texts::RULES, "OpenRulesCommand"}};
  for (const Link& l : link_list) {
    auto* button = new QPushButton;
    button->setObjectName(QString::fromLatin1(l.name));
    SetClasses(*button, QStringLiteral("nav"));
    links->addWidget(button, 0, Qt::AlignVCenter);
    if (binder_) {
      binder_->LanguageText(*button, l.key);
      binder_->Command(*button, l.command);
    }
  }
  columns->addWidget(links_bar, 0, Qt::AlignVCenter);
  columns->addStretch(1);

  auto* right = new QHBoxLayout;
  right->setSpacing(2);
  QPushButton* settings =
      MakeIconButton(QStringLiteral("SettingsButton"), "IconGear", QStringLiteral("icon"));
  QPushButton* language = new LayoutButton<QPushButton>;
  language->setObjectName(QStringLiteral("LanguageButton"));
  SetClasses(*language, QStringLiteral("icon"));
  auto* language_row = new QHBoxLayout(language);
  language_row->setContentsMargins(9, 0, 9, 0);
  language_row->setSpacing(6);
  language_row->addWidget(new IconWidget("IconGlobe", 16, 1.7), 0, Qt::AlignVCenter);
  // Its colour follows the button's, as the icon's does.
  auto* code = new ButtonLabel;
  code->setObjectName(QStringLiteral("LanguageCodeText"));
  code->setStyleSheet(QStringLiteral("font-size: 11.5px;"));
  language_row->addWidget(code, 0, Qt::AlignVCenter);
  QPushButton* minimize =
      MakeIconButton(QStringLiteral("MinimizeButton"), "IconMinimize", QStringLiteral("icon"));
  QPushButton* close =
      MakeIconButton(QStringLiteral("CloseButton"), "IconClose", QStringLiteral("icon close"));
  // Left to right: settings, language, minimise, close.
  for (QPushButton* b : {settings, language, minimize, close}) right->addWidget(b);
  columns->addLayout(right);
  // Minimise and close are wired directly, not through the binder, so they work without a source.
  connect(minimize, &QPushButton::clicked, this, &MainWindow::OnMinimize);
  connect(close, &QPushButton::clicked, this, &MainWindow::OnCloseClick);

  if (binder_) {
    binder_->Text(*brand_text, "BrandMark");
    binder_->Text(*code, "LanguageCode");
    binder_->Command(*settings, "OpenSettingsCommand", "MainVisible");
    // The language button runs the same command as the settings button.
    binder_->Command(*language, "OpenSettingsCommand", "MainVisible");
    binder_->LanguageTip(*settings, &Texts::SETTINGS);
    binder_->LanguageTip(*language, &Texts::LANGUAGE);
    binder_->LanguageTip(*minimize, &Texts::MINIMIZE);
    binder_->LanguageTip(*close, &Texts::CLOSE);
  } else {
    // Without bindings only the brand text gets a fixed text; the other labels stay empty.
    brand_text->setText(QStringLiteral("TELVORA"));
  }
  return bar;
}

// A two-row grid. Row 0 holds the stretching content, row 1 the play bar with at least 92 px, and
// the dialog scrim spans both rows.
QWidget* MainWindow::BuildMainPanel() {
  auto* panel = new QWidget;
  panel->setObjectName(QStringLiteral("MainPanel"));
  auto* grid = new QGridLayout(panel);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  grid->setRowStretch(0, 1);
  grid->setRowMinimumHeight(1, 92);

  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("ContentArea"));
  auto* columns = new QHBoxLayout(content);
  columns->setContentsMargins(16, 16, 16, 0);
  columns->setSpacing(16);
  auto* left = new QVBoxLayout;
  left->setSpacing(12);
  left->addWidget(BuildHero(), 1);
  left->addWidget(BuildTiles());
  columns->addLayout(left, 1);
  QFrame* accounts = BuildAccountsPanel(binder_.get(), templates_.account_row);
  accounts->setFixedWidth(340);
  columns->addWidget(accounts);
  grid->addWidget(content, 0, 0);

  // Called for each chooser entry. Every button inside the entry, and the entry itself if it is a
  // button, hides the popup on click.
  PlayBar bottom = BuildPlayBar(binder_.get(), templates_.chooser_entry, [this](QWidget& entry) {
    // The entry's own command makes the choice; the popup closes after it.
    for (auto* button : entry.findChildren<QAbstractButton*>()) {
      connect(button, &QAbstractButton::clicked, this, &MainWindow::OnChooserEntryClick);
    }
    if (auto* button = qobject_cast<QAbstractButton*>(&entry)) {
      connect(button, &QAbstractButton::clicked, this, &MainWindow::OnChooserEntryClick);
    }
  });
  // Kept so that OnChooserEntryClick can hide the popup.
  chooser_popup_ = bottom.popup;
  grid->addWidget(bottom.bar, 1, 0);

  // The dialogs' scrim lies over both rows; the dialogs' members show it.
  QFrame* scrim;
  if (binder_) {
    scrim =
        new DialogLayer(*binder_, {[this] { OnChangeFolder(); }, [this] { OnCheckEveryFile(); }});
  } else {
    // Without bindings a hidden, empty frame with the same object name takes the scrim's place.
    scrim = new QFrame;
    scrim->setObjectName(QStringLiteral("DialogScrim"));
    scrim->hide();
  }
  // Created last in this panel, so it paints above the content and the play bar.
  grid->addWidget(scrim, 0, 0, 2, 1);
  return panel;
}

// The art and the content share cell 0,0, so the texts and banners lie over the picture.
QWidget* MainWindow::BuildHero() {
  auto* hero = new QFrame;
  hero->setObjectName(QStringLiteral("Hero"));
  auto* stack = new QGridLayout(hero);
  stack->setContentsMargins(0, 0, 0, 0);
  auto* art = new HeroArt(QStringLiteral(":/kova/Assets/hero.jpg"), 8);
  art->setObjectName(QStringLiteral("HeroArt"));
  stack->addWidget(art, 0, 0);

  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("HeroContent"));
  auto* rows = new QGridLayout(content);
  rows->setContentsMargins(14, 12, 12, 18);
  rows->setSpacing(0);
  rows->setRowStretch(1, 1);
  stack->addWidget(content, 0, 0);

  // Status pill.
  auto* pill = new QFrame;
  pill->setObjectName(QStringLiteral("StatusPill"));
  auto* pill_row = new QHBoxLayout(pill);
  pill_row->setContentsMargins(8, 5, 10, 5);
  pill_row->setSpacing(8);
  auto* live = new DotWidget(ThemeColor("Live"), 8);
  live->setObjectName(QStringLiteral("PillLiveDot"));
  auto* amber = new DotWidget(ThemeColor("Amber"), 8);
  amber->setObjectName(QStringLiteral("PillAmberDot"));
  auto* pill_text = MakeLabel(QStringLiteral("PillText"), QStringLiteral("font-size: 11.5px;"));
  pill_row->addWidget(live, 0, Qt::AlignVCenter);
  pill_row->addWidget(amber, 0, Qt::AlignVCenter);
  pill_row->addWidget(pill_text, 0, Qt::AlignVCenter);
  // The pill and the Discord button share row 0, one aligned left and one right.
  rows->addWidget(pill, 0, 0, Qt::AlignLeft | Qt::AlignTop);

  auto* discord = new QPushButton;
  discord->setObjectName(QStringLiteral("DiscordButton"));
  SetClasses(*discord, QStringLiteral("social"));
  auto* discord_layout = new QHBoxLayout(discord);
  discord_layout->setContentsMargins(0, 0, 0, 0);
  auto* discord_icon = new IconWidget("IconDiscord", 17, 0, ThemeColor("Ink"));
  discord_icon->SetFill(ThemeColor("Ink"));
  discord_layout->addWidget(discord_icon, 0, Qt::AlignCenter);
  rows->addWidget(discord, 0, 0, Qt::AlignRight | Qt::AlignTop);

  // Messages.
  QScrollArea* scroller = Scroller(new QScrollArea, QStringLiteral("MessagesScroller"));
  scroller->setStyleSheet(
      QStringLiteral("#MessagesScroller, #Messages { background: transparent; }"));
  auto* messages = new QWidget;
  messages->setObjectName(QStringLiteral("Messages"));
  auto* list = new QVBoxLayout(messages);
  list->setContentsMargins(0, 0, 0, 0);
  list->setSpacing(6);
  struct Banner {
    const char* name;
    const char* classes;
    const char* text_name;
    const char* visible;
    const char* text;
  };
  // Each banner names its frame, its style classes, its label, its visibility member and its text
  // member. The warning's text member, Warning, differs from its label's name.
  const Banner banners[] = {
      {"KillBanner", "banner red", "KillText", "IsKilled", "KillText"},
      {"MaintenanceBanner", "banner amber", "MaintenanceText", "MaintenanceVisible",
       "MaintenanceText"},
      {"WorldMaintenanceBanner", "banner amber", "WorldMaintenanceText", "WorldMaintenanceVisible",
       "WorldMaintenanceText"},
      {"WarningBanner", "banner", "WarningText", "WarningVisible", "Warning"},
      {"PlayMessageBanner", "banner amber", "PlayMessage", "PlayMessageVisible", "PlayMessage"},
  };
  for (const Banner& b : banners) {
    auto* text = MakeLabel(QString::fromLatin1(b.text_name));
    // Only the kill banner's text is set in weight 600.
    if (std::string_view(b.name) == "KillBanner") text->setStyleSheet("font-weight: 600;");
    QFrame* banner = MakeBanner(QString::fromLatin1(b.name), QString::fromLatin1(b.classes), text);
    list->addWidget(banner);
    if (binder_) {
      binder_->Visible(*banner, b.visible);
      binder_->Text(*text, b.text);
    }
  }
  auto* notices = new QWidget;
  notices->setObjectName(QStringLiteral("NoticesList"));
  // Each line keeps 4 below itself (the notice template's margin).
  auto* notice_rows = new QVBoxLayout(notices);
  notice_rows->setContentsMargins(0, 0, 0, 0);
  notice_rows->setSpacing(0);
  list->addWidget(notices);
  list->addStretch(1);
  scroller->setWidget(messages);
  auto* scroller_box = new QVBoxLayout;
  scroller_box->setContentsMargins(0, 10, 0, 10);
  scroller_box->addWidget(scroller);
  rows->addLayout(scroller_box, 1, 0);

  // Hero text.
  auto* text_box = new QWidget;
  text_box->setObjectName(QStringLiteral("HeroText"));
  text_box->setMaximumWidth(600 + 18);
  auto* text_stack = new QVBoxLayout(text_box);
  text_stack->setContentsMargins(8, 0, 10, 0);
  text_stack->setSpacing(6);
  auto* eyebrow = MakeLabel(QStringLiteral("HeroEyebrow"),
                            QStringLiteral("font-size: 10.5px; font-weight: 600; color: #C9A24E;"));
  QFont spaced = eyebrow->font();
  spaced.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
  eyebrow->setFont(spaced);
  auto* title =
      MakeLabel(QStringLiteral("HeroTitle"), QStringLiteral("font-size: 30px; font-weight: 800;"));
  title->setProperty("display", true);
  auto* line = MakeLabel(QStringLiteral("HeroLine"), QStringLiteral("color: #CFD0D4;"));
  for (QLabel* l : {eyebrow, title, line}) {
    l->setWordWrap(true);
    text_stack->addWidget(l);
  }
  // No alignment: a wrapping text needs the width it may take to know its height.
  rows->addWidget(text_box, 2, 0);

  if (binder_) {
    binder_->Visible(*pill, "PillVisible");
    binder_->Visible(*live, "PillGood");
    binder_->Visible(*amber, "PillGood", true);
    binder_->Text(*pill_text, "PillText");
    binder_->Command(*discord, "OpenDiscordCommand");
    binder_->LanguageTip(*discord, &Texts::SUPPORT);
    binder_->Text(*eyebrow, "HeroEyebrow");
    binder_->Text(*title, "HeroTitle");
    binder_->Text(*line, "HeroLine", 19);
    // The notices are a list: each change rebuilds the rows.
    binder_->Bind("Notices", [notices, notice_rows](const QVariant& v) {
      while (QLayoutItem* item = notice_rows->takeAt(0)) {
        // For an item without a widget, deleting the null pointer does nothing.
        delete item->widget();
        delete item;
      }
      int i = 0;
      for (const QString& notice : v.toStringList()) {
        QLabel* line = MakeNoticeLine(BreakableText(notice, WordBreaks::kPaths));
        line->setObjectName(QStringLiteral("NoticeText%1").arg(i++));
        notice_rows->addWidget(line);
      }
      notices->setVisible(i > 0);
    });
  }
  return hero;
}

// Three tiles share the row with equal stretch. Only the notes tile binds its visibility; the
// other two always show.
QWidget* MainWindow::BuildTiles() {
  auto* tiles = new QWidget;
  tiles->setObjectName(QStringLiteral("Tiles"));
  // Fixed at 96 px; the hero above takes the rest of the left column.
  tiles->setFixedHeight(96);
  auto* row = new QHBoxLayout(tiles);
  row->setContentsMargins(0, 0, 0, 0);
  // The gap right of the first two tiles; a hidden tile takes its gap with it.
  row->setSpacing(12);
  struct Tile {
    const char* name;
    const char* shape;
    bool outside;
    const char* label;
    texts::TextKey title;
    texts::TextKey hint;
    const char* command;
  };
  const Tile list[] = {
      {"NotesTile", "IconNotes", false, "PatchNotesLabel", &Texts::PATCH_NOTES,
       &Texts::PATCH_NOTES_HINT, "OpenNotesCommand"},
      {"NewsButton", "IconNews", true, "NewsLabel", &Texts::NEWS, &Texts::NEWS_HINT,
       "OpenNewsCommand"},
      {"FeaturesButton", "IconStar", true, "FeaturesLabel", &Texts::FEATURES, &Texts::FEATURES_HINT,
       "OpenFeaturesCommand"},
  };
  for (const Tile& t : list) {
    auto* tile = new TileButton(QString::fromLatin1(t.name), t.shape, t.outside,
                                QString::fromLatin1(t.label));
    tile->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    row->addWidget(tile, 1);
    if (binder_) {
      binder_->LanguageText(*tile->title, t.title);
      binder_->LanguageText(*tile->hint, t.hint);
      binder_->Command(*tile, t.command);
      if (std::string_view(t.name) == "NotesTile") binder_->Visible(*tile, "NotesVisible");
    }
  }
  return tiles;
}

}  // namespace kova::ui
