// The few pieces the style sheet cannot draw: icon outlines from the theme's path data, the
// status dots and the hero picture with its shade.
#pragma once

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QWidget>
#include <optional>
#include <string>
#include <string_view>

namespace kova::ui {

// The colour of the content of the button that `inside` sits in, as the button stands now: its
// text colour, Ink under the pointer (GoldStrong on an "add" button, white on a "close" one,
// #E3705F on a "del" one) and Faint when it is disabled; none outside a button.
std::optional<QColor> ButtonForeground(const QWidget& inside);

// A text inside a button that takes the button's content colour as the button's state changes
// (the presses go to the button).
class ButtonLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ButtonLabel(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// An icon: the theme's 24 x 24 outline scaled into a square of `size`, stroked, never filled.
// With a colour of its own it keeps it; without one (a button's "icon" path) it follows the
// button it sits in: the button's text colour, Ink under the pointer (GoldStrong on an "add"
// button, white on a "close" one, #E3705F on a "del" one) and Faint when the button is disabled.
class IconWidget : public QWidget {
  Q_OBJECT

 public:
  IconWidget(std::string_view shape, int size, double stroke,
             std::optional<QColor> colour = std::nullopt, QWidget* parent = nullptr);

  const std::string& Shape() const { return shape_; }
  double Stroke() const { return stroke_; }
  // The colour the outline is drawn with now.
  QColor StrokeColour() const;
  // Where the outline is drawn, stroke included, in the widget's coordinates.
  QRect PaintedRect() const;
  // Fills the outline instead of stroking it (the community icon).
  void SetFill(QColor colour) { fill_ = colour; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string shape_;
  double stroke_;
  std::optional<QColor> colour_;
  std::optional<QColor> fill_;
};

// A filled circle of one theme colour (the status pill's dots).
class DotWidget : public QWidget {
  Q_OBJECT

 public:
  DotWidget(QColor colour, int size, QWidget* parent = nullptr);
  QColor Colour() const { return colour_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor colour_;
};

// The hero picture: scaled to fill the area keeping its proportions (the overflow cropped),
// with the HeroShade gradient over it and rounded corners of `radius`.
class HeroArt : public QWidget {
  Q_OBJECT

 public:
  HeroArt(const QString& resource, double radius, QWidget* parent = nullptr);
  bool HasImage() const { return !image_.isNull(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage image_;
  double radius_;
};

}  // namespace kova::ui
