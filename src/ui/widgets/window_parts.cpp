/*
 * Shared builders for the windows: an icon button sized from its own layout, the standard scroll
 * viewer setup, and a class setter that makes the style sheet re-read the widget.
 */
#include "ui/widgets/window_parts.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>

#include "ui/widgets/painted.h"

namespace kova::ui {

QPushButton* MakeIconButton(const QString& name, std::string_view shape, const QString& classes,
                            QWidget* parent) {
  auto* button = new LayoutButton<QPushButton>(parent);
  button->setObjectName(name);
  SetClasses(*button, classes);
  auto* layout = new QHBoxLayout(button);
  // The side margins keep the icon off the button's edges; LayoutButton sizes the button from this
  // layout.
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
  // A changed dynamic property is not re-read by itself, so unpolish then polish makes the style
  // apply the sheet again.
  widget.style()->unpolish(&widget);
  widget.style()->polish(&widget);
}

}  // namespace kova::ui
