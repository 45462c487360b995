#include "ui/widgets/window_parts.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QEvent>
#include <QStyle>
#include <algorithm>

#include "ui/widgets/painted.h"

namespace kova::ui {

ElidedLabel::ElidedLabel(QWidget* tip_owner) : tip_owner_(tip_owner) {}

void ElidedLabel::SetFullText(const QString& text) {
  full_ = text;
  updateGeometry();
  Fit();
}

QSize ElidedLabel::sizeHint() const {
  const QMargins m = contentsMargins();
  return QSize(fontMetrics().horizontalAdvance(full_), fontMetrics().height()) +
         QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize ElidedLabel::minimumSizeHint() const {
  const QMargins m = contentsMargins();
  return QSize(0, fontMetrics().height() + m.top() + m.bottom());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  Fit();
}

void ElidedLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) Fit();
}

void ElidedLabel::Fit() {
  const QString shown =
      fontMetrics().elidedText(full_, Qt::ElideRight, std::max(contentsRect().width(), 0));
  if (text() != shown) setText(shown);
  if (tip_owner_) tip_owner_->setToolTip(shown == full_ ? QString() : full_);
}

QPushButton* MakeIconButton(const QString& name, std::string_view shape, const QString& classes,
                            QWidget* parent) {
  auto* button = new LayoutButton<QPushButton>(parent);
  button->setObjectName(name);
  SetClasses(*button, classes);
  auto* layout = new QHBoxLayout(button);
  layout->setContentsMargins(9, 0, 9, 0);
  layout->addWidget(new IconWidget(shape, 16, 1.7), 0, Qt::AlignCenter);
  return button;
}

QScrollArea* Scroller(QScrollArea* area, const QString& name) {
  area->setObjectName(name);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setFocusPolicy(Qt::NoFocus);
  return area;
}

void SetClasses(QWidget& widget, const QString& classes) {
  widget.setProperty("class", classes);
  widget.style()->unpolish(&widget);
  widget.style()->polish(&widget);
}

}  // namespace kova::ui
