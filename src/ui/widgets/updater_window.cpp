/*
 * Shows a borderless, fixed-width window with a title, a status line and a progress bar for the
 * self-update, and maps progress reports onto them. Report may be called from any thread and hands
 * each report to Apply on the window's thread. Apply keeps the last stage and the highest
 * percentage and byte count, so late or out-of-order reports never move the display backwards. A
 * close by the player, through the button or the platform, cancels the shared CancelSource instead
 * of closing, and does nothing in stage 2. Only a close the program makes, or one let through by
 * SetAllowClose(true), actually closes the window; the first show centres it and emits Opened.
 */
#include "ui/widgets/updater_window.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <array>

#include "texts/sentence.h"
#include "texts/texts.h"
#include "ui/widgets/painted.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/window_parts.h"
#include "ui/widgets/window_style.h"

namespace kova::ui {
namespace {

// Takes the length from the view, so the texts need no terminating null.
QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

UpdaterWindow::UpdaterWindow(const texts::Texts& texts, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), texts_(texts) {
  setObjectName(QStringLiteral("UpdaterWindow"));
  setProperty("kovaWindow", true);
  setAttribute(Qt::WA_StyledBackground);
  setWindowTitle(QStringLiteral("Telvora"));
  setFixedWidth(420);
  setMinimumHeight(210);
  // The borderless window keeps its system menu, as the main window does.
  HookWindowStyle(*this);

  title_ = new QLabel(Q(texts.SELF_UPDATE_TITLE));
  title_->setObjectName(QStringLiteral("UpdaterTitle"));
  title_->setWordWrap(true);
  // The display font of the window's language, taken once: the language never changes here.
  title_->setStyleSheet(QStringLiteral("font-family: \"%1\"; font-size: 16px; font-weight: 700;")
                            .arg(DisplayFamily(texts)));

  status_ = new QLabel(Q(texts.SELF_UPDATE_LOOKING));
  status_->setObjectName(QStringLiteral("UpdaterStatus"));
  status_->setWordWrap(true);
  status_->setStyleSheet(QStringLiteral("font-size: 12px;"));

  progress_ = new QProgressBar;
  progress_->setObjectName(QStringLiteral("UpdaterProgress"));
  progress_->setRange(0, 0);  // indeterminate until a download reports its size
  progress_->setTextVisible(false);
  progress_->setFixedHeight(6);

  close_ = MakeIconButton(QStringLiteral("UpdaterCloseButton"), "IconClose",
                          QStringLiteral("icon close"));
  close_->setToolTip(Q(texts.CLOSE));
  close_->setAccessibleName(Q(texts.CLOSE));
  connect(close_, &QPushButton::clicked, this, [this] { PlayerClose(); });

  auto* text_stack = new QVBoxLayout;
  text_stack->setSpacing(4);
  text_stack->addStretch();
  text_stack->addWidget(title_);
  text_stack->addWidget(status_);
  text_stack->addStretch();

  auto* dock = new QHBoxLayout;
  dock->setSpacing(0);
  auto* mark = new IconWidget("IconMark", 44, 1.4, ThemeColor("GoldStrong"));
  mark->setObjectName(QStringLiteral("UpdaterMark"));
  dock->addWidget(mark, 0, Qt::AlignVCenter);
  dock->addSpacing(16);
  dock->addLayout(text_stack, 1);

  auto* stack = new QVBoxLayout;
  stack->setContentsMargins(28, 26, 28, 22);
  stack->setSpacing(18);
  stack->addStretch();
  stack->addLayout(dock);
  stack->addWidget(progress_);
  stack->addStretch();

  auto* frame = new QFrame;
  frame->setObjectName(QStringLiteral("UpdaterFrame"));
  frame->setStyleSheet(QStringLiteral("#UpdaterFrame { border: 1px solid rgba(255,255,255,41); }"));
  auto* grid = new QGridLayout(frame);
  grid->setContentsMargins(0, 0, 0, 0);  // the border already insets the content
  grid->addLayout(stack, 0, 0);
  auto* close_place = new QVBoxLayout;
  close_place->setContentsMargins(0, 8, 8, 0);
  close_place->addWidget(close_);
  // Placed in the same grid cell as the content and aligned top-right, the close button lies over
  // the corner without taking a row or column from the text.
  grid->addLayout(close_place, 0, 0, Qt::AlignRight | Qt::AlignTop);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(frame);
  // Sizes the window to its layout now, so the height fits the wrapped title and status at the
  // fixed 420 px width before the first show centres it using rect().
  adjustSize();
}

void UpdaterWindow::Report(int stage, std::int64_t bytes_done, std::int64_t bytes_total) {
  // On the window's own thread the report applies at once; from another thread a queued call
  // copies the three values, and reports from one thread run in the order they were posted.
  if (QThread::currentThread() == thread()) {
    Apply(stage, bytes_done, bytes_total);
    return;
  }
  QMetaObject::invokeMethod(
      this, [this, stage, bytes_done, bytes_total] { Apply(stage, bytes_done, bytes_total); },
      Qt::QueuedConnection);
}

void UpdaterWindow::Apply(int stage, std::int64_t bytes_done, std::int64_t bytes_total) {
  // Late reports are dropped: once stage 2 or 3 has shown, a queued stage 0 or 1 report, such as a
  // download tick posted earlier, would bring back the download text.
  if ((last_stage_ == 2 || last_stage_ == 3) && (stage == 0 || stage == 1)) return;
  last_stage_ = stage;
  // While the new version starts a close does nothing (PlayerClose): the button says so.
  close_->setEnabled(stage != 2);
  if (stage == 1) {
    // A download of unknown size (a total of 0 or less) shows the busy bar and keeps the previous
    // status text.
    if (bytes_total <= 0) {
      progress_->setRange(0, 0);
      return;
    }
    // For example, 30 MiB done of 120 MiB gives 25.0; min caps the value at 100 if done exceeds
    // the total, and max with percent_ keeps a smaller late report from lowering the bar.
    const double now = std::min(100.0, double(bytes_done) * 100.0 / double(bytes_total));
    percent_ = std::max(percent_, now);
    // The bytes shown are capped at the total and never decrease, in step with the percentage.
    bytes_shown_ = std::max(bytes_shown_, std::min(bytes_done, bytes_total));
    progress_->setRange(0, 100);
    progress_->setValue(static_cast<int>(percent_));
    // There are 1048576 bytes per MiB: 31457280 of 125829120 bytes passes 30.0 and 120.0 to the
    // language's Megabytes, and these fill the two placeholders of the downloading sentence.
    const std::array<std::string, 2> args = {texts_.Megabytes(double(bytes_shown_) / 1048576.0),
                                             texts_.Megabytes(double(bytes_total) / 1048576.0)};
    status_->setText(Q(texts::FillPlaceholders(texts_.SELF_UPDATE_DOWNLOADING, args)));
  } else if (stage == 2 || stage == 3) {
    progress_->setRange(0, 0);
    status_->setText(Q(texts_.SELF_UPDATE_STARTING));
  } else {
    // Stage 0, and any stage number outside 1 to 3, shows the looking text with a busy bar.
    progress_->setRange(0, 0);
    status_->setText(Q(texts_.SELF_UPDATE_LOOKING));
  }
}

std::string UpdaterWindow::Shows() const {
  return "title=\"" + title_->text().toStdString() + "\" status=\"" +
         status_->text().toStdString() + "\"";
}

void UpdaterWindow::PlayerClose() {
  // In stage 2 a close does nothing; in every other stage it only cancels and leaves the window
  // open.
  if (last_stage_ != 2) cancellation_.Cancel();
}

void UpdaterWindow::closeEvent(QCloseEvent* event) {
  // A close the program makes (close()) is not spontaneous; the platform's is.
  if (allow_close_ || !event->spontaneous()) {
    event->accept();
    return;
  }
  // The platform's close is refused and taken as the player's request to cancel.
  event->ignore();
  PlayerClose();
}

void UpdaterWindow::mousePressEvent(QMouseEvent* event) {
  // A left press that reaches the window itself starts the platform's window move, because the
  // borderless window has no title bar to drag.
  if (event->button() == Qt::LeftButton && windowHandle()) windowHandle()->startSystemMove();
}

void UpdaterWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The flag keeps later shows, after a hide, from moving the window again or emitting Opened a
  // second time.
  if (!opened_) {
    opened_ = true;
    // Centred on the screen's working area.
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    // Makes the two centres meet: an area centre of (960,520) and a rect centre of (209,104) put
    // the top-left corner at (751,416).
    if (screen) move(screen->availableGeometry().center() - rect().center());
    emit Opened();
  }
}

}  // namespace kova::ui
