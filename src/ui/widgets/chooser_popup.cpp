/*
 * Builds a frameless Qt::Popup frame: a spaced heading above a column of entries. The toggle's
 * toggled signal opens or hides it, and hideEvent unchecks the toggle, so a popup closed by a
 * click outside also leaves the toggle unchecked. Open sizes the frame first, then places it above
 * the toggle.
 */
#include "ui/widgets/chooser_popup.h"

#include <QAbstractButton>
#include <QLabel>
#include <QVBoxLayout>

namespace kova::ui {

ChooserPopup::ChooserPopup(QAbstractButton& toggle, QWidget* parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint), toggle_(toggle) {
  setObjectName(QStringLiteral("ChooserPopup"));
  setAttribute(Qt::WA_StyledBackground);
  // The press outside that closes the popup goes no further: a press on the toggle would
  // otherwise open it again at once.
  setAttribute(Qt::WA_NoMouseReplay);
  setFixedWidth(250);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(6, 6, 6, 6);
  column->setSpacing(2);
  heading_ = new QLabel;
  heading_->setObjectName(QStringLiteral("ChooserHeading"));
  heading_->setStyleSheet(QStringLiteral("font-size: 10.5px; color: #636770;"));
  QFont spaced = heading_->font();
  // 1.8 px added between letters, whatever the font size.
  spaced.setLetterSpacing(QFont::AbsoluteSpacing, 1.8);
  heading_->setFont(spaced);
  heading_->setContentsMargins(10, 6, 10, 4);
  column->addWidget(heading_);
  auto* list = new QWidget;
  list->setObjectName(QStringLiteral("ChooserList"));
  entries_ = new QVBoxLayout(list);
  entries_->setContentsMargins(0, 0, 0, 0);
  entries_->setSpacing(2);
  column->addWidget(list);
  toggle_.setCheckable(true);
  connect(&toggle_, &QAbstractButton::toggled, this, [this](bool on) {
    // The visibility checks turn the echo into a no-op: hideEvent unchecks the toggle, whose
    // toggled(false) then finds the popup already hidden.
    if (on && !isVisible()) {
      Open();
    } else if (!on && isVisible()) {
      hide();
    }
  });
}

QPoint ChooserPopup::Placement() const {
  const QPoint top_left = toggle_.mapToGlobal(QPoint(0, 0));
  // A toggle whose top is at y 500 and a popup 200 high put the popup's top at 294.
  return {top_left.x(), top_left.y() - sizeHint().height() - 6};
}

void ChooserPopup::Open() {
  // Sizing first makes sizeHint, which Placement reads, match the current entries.
  adjustSize();
  move(Placement());
  show();
}

void ChooserPopup::hideEvent(QHideEvent* event) {
  QFrame::hideEvent(event);
  toggle_.setChecked(false);
}

}  // namespace kova::ui
