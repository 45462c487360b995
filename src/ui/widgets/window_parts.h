// Small builders shared by the windows.
#pragma once

#include <QLayout>
#include <QString>
#include <string_view>

class QPushButton;
class QScrollArea;
class QWidget;

namespace kova::ui {

// A button whose content is a layout of its own (icons and texts): it asks that layout for its
// size, so that the content is never squeezed below what it needs.
template <typename Button>
class LayoutButton : public Button {
 public:
  using Button::Button;
  QSize sizeHint() const override {
    return this->layout() ? this->layout()->totalSizeHint().expandedTo(this->minimumSize())
                          : Button::sizeHint();
  }
  QSize minimumSizeHint() const override {
    return this->layout() ? this->layout()->totalMinimumSize() : Button::minimumSizeHint();
  }
  bool hasHeightForWidth() const override {
    return this->layout() ? this->layout()->hasHeightForWidth() : Button::hasHeightForWidth();
  }
  int heightForWidth(int width) const override {
    return this->layout() ? this->layout()->totalHeightForWidth(width)
                          : Button::heightForWidth(width);
  }
};

// A quiet button holding one icon (16 x 16, stroke 1.7) that follows the button's colours.
QPushButton* MakeIconButton(const QString& name, std::string_view shape, const QString& classes,
                            QWidget* parent = nullptr);
// Sets `area` up as the windows' scroll viewers are: named, never scrolling sideways, a vertical
// scroll bar when needed, no frame, and no keyboard focus of its own (it only places its content;
// the wheel scrolls it).
QScrollArea* Scroller(QScrollArea* area, const QString& name);
// Sets the style classes of a widget and lets the style sheet see the change.
void SetClasses(QWidget& widget, const QString& classes);

}  // namespace kova::ui
