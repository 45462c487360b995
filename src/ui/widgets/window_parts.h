// Small builders shared by the windows.
#pragma once

#include <QLabel>
#include <QLayout>
#include <QPointer>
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

// A one-line text that shows as much of its text as its width holds, ending in an ellipsis; while
// it is cut, the whole text is the tooltip of `tip_owner` (the button it sits in).
class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(QWidget* tip_owner);
  void SetFullText(const QString& text);
  const QString& FullText() const { return full_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void Fit();
  QString full_;
  QPointer<QWidget> tip_owner_;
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
