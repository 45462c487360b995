/*
 * Draws the widgets a style sheet cannot: icon outlines scaled from a 24 x 24 box, round dots, and
 * a cropped, shaded hero image. ButtonForeground finds the nearest enclosing button and picks a
 * colour from its current state. ButtonLabel and IconWidget call it on every paint, so their
 * colour follows hover and enable changes without keeping any state of their own.
 */
#include "ui/widgets/painted.h"

#include <QAbstractButton>
#include <QPainter>
#include <QPainterPath>

#include "ui/widgets/theme.h"

namespace kova::ui {

IconWidget::IconWidget(std::string_view shape, int size, double stroke,
                       std::optional<QColor> colour, QWidget* parent)
    : QWidget(parent), shape_(shape), stroke_(stroke), colour_(colour) {
  IconShape(shape_);  // an unknown name fails here, not at the first paint
  setFixedSize(size, size);
  // The pointer passes through the icon, so hover and presses land on the button beneath it and
  // the button's underMouse() stays true.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

std::optional<QColor> ButtonForeground(const QWidget& inside) {
  const QAbstractButton* button = nullptr;
  // The walk starts at the parent and stops at the first button it finds, so in nested buttons the
  // innermost one decides.
  for (const QWidget* w = inside.parentWidget(); !button && w; w = w->parentWidget()) {
    button = qobject_cast<const QAbstractButton*>(w);
  }
  if (!button) return std::nullopt;
  // Disabled is checked before hover, so a disabled button under the pointer still gets Faint.
  if (!button->isEnabled()) return ThemeColor("Faint");
  if (button->underMouse()) {
    // The class list is tested in the order add, close, del, so a button with both "add" and "del"
    // gets GoldStrong.
    const QStringList list =
        button->property("class").toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (list.contains(QStringLiteral("add"))) return ThemeColor("GoldStrong");
    if (list.contains(QStringLiteral("close"))) return QColor(Qt::white);
    if (list.contains(QStringLiteral("del"))) return QColor::fromRgb(0xE3, 0x70, 0x5F);
    return ThemeColor("Ink");
  }
  return button->palette().color(QPalette::ButtonText);
}

ButtonLabel::ButtonLabel(QWidget* parent) : QLabel(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ButtonLabel::paintEvent(QPaintEvent* event) {
  if (std::optional<QColor> colour = ButtonForeground(*this)) {
    QPalette p = palette();
    // The palette is replaced only when the button's state has changed the colour.
    if (p.color(QPalette::WindowText) != *colour) {
      p.setColor(QPalette::WindowText, *colour);
      setPalette(p);
    }
  }
  QLabel::paintEvent(event);
}

QColor IconWidget::StrokeColour() const {
  if (colour_) return *colour_;
  // Outside a button the icon falls back to its own WindowText.
  return ButtonForeground(*this).value_or(palette().color(QPalette::WindowText));
}

QRect IconWidget::PaintedRect() const {
  // Example: size 18 gives scale 0.75; with stroke 1.6, a box of (2, 2, 20, 20) grows to (1.2,
  // 1.2, 21.6, 21.6), scales to (0.9, 0.9, 16.2, 16.2), and rounds outward to QRect(0, 0, 18, 18).
  const double scale = std::min(width(), height()) / 24.0;
  // Half the stroke lies outside the outline; a filled shape has no stroke.
  const double half_stroke = fill_ ? 0 : stroke_ / 2;
  const QRectF box = IconShape(shape_).boundingRect().adjusted(-half_stroke, -half_stroke,
                                                                half_stroke, half_stroke);
  return QRectF(box.topLeft() * scale, box.size() * scale).toAlignedRect();
}

void IconWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // This must match PaintedRect. A non-square widget uses its shorter side, with the icon anchored
  // at the top left.
  const double scale = std::min(width(), height()) / 24.0;
  p.scale(scale, scale);
  const QPainterPath& path = IconShape(shape_);
  // A fill colour takes precedence over both the stroke and the colour.
  if (fill_) {
    p.fillPath(path, *fill_);
    return;
  }
  // The stroke thickness is in the 24 x 24 box, so it scales with the icon.
  QPen pen(StrokeColour(), stroke_, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.strokePath(path, pen);
}

DotWidget::DotWidget(QColor colour, int size, QWidget* parent) : QWidget(parent), colour_(colour) {
  setFixedSize(size, size);
}

void DotWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // With no pen, the ellipse stays inside rect() and has no outline.
  p.setPen(Qt::NoPen);
  p.setBrush(colour_);
  p.drawEllipse(rect());
}

HeroArt::HeroArt(const QString& resource, double radius, QWidget* parent)
    : QWidget(parent), image_(resource), radius_(radius) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void HeroArt::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath clip;
  // The clip is set first, so the backdrop, the image and the shade all get the rounded corners.
  clip.addRoundedRect(QRectF(rect()), radius_, radius_);
  p.setClipPath(clip);
  // Since the image always covers the area, this backdrop only shows when the image failed to
  // load.
  p.fillRect(rect(), QColor::fromRgb(0x11, 0x11, 0x11));
  if (!image_.isNull()) {
    // Uniform to fill: the larger of the two scales, centred, the overflow cropped.
    const double scale =
        std::max(double(width()) / image_.width(), double(height()) / image_.height());
    // Example: a 400 x 200 widget and an 800 x 800 image give scales 0.5 and 0.25. The larger,
    // 0.5, yields 400 x 400 placed at y = -100, so 100 is cropped above and below.
    const QSizeF drawn(image_.width() * scale, image_.height() * scale);
    const QRectF target(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2),
                        drawn);
    p.drawImage(target, image_);
  }
  // The shade is painted last, over the image.
  p.fillRect(rect(), ThemeGradient("HeroShade"));
}

}  // namespace kova::ui
