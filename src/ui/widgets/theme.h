// The launcher's look, set once for the whole application: colours, gradients, fonts, icon
// shapes and the style sheet. Both windows draw only with these.
#pragma once

#include <QColor>
#include <QLinearGradient>
#include <QPainterPath>
#include <QString>
#include <span>
#include <string_view>

class QApplication;
class QWidget;

namespace kova::texts {
struct Texts;
}

namespace kova::ui {

// A named colour of the theme ("Bg", "Gold", "SystemAccentColor", ...); throws
// ArgumentException for a name the theme does not have.
QColor ThemeColor(std::string_view key);
// A named gradient ("GoldFill", "BarFill", "TopBarFill", "HeroShade"), its points relative to
// the painted area.
QLinearGradient ThemeGradient(std::string_view key);
// A named icon outline in its 24 x 24 box ("IconMark", "IconGear", ...).
const QPainterPath& IconShape(std::string_view key);
// The names of the thirteen icon shapes.
std::span<const std::string_view> IconShapeNames();

// The body font family and the display font family of a language: Alegreya for the languages
// written in Greek or Cyrillic letters, Archivo for the others.
QString BodyFamily();
QString DisplayFamily(const texts::Texts& texts);
QString DefaultDisplayFamily();

// The application's style sheet (one resource), which a window may extend with its own rules.
QString AppStyleSheet();
// The style sheet rule that makes the elements marked as following the display font use `family`.
QString DisplayFontRule(const QString& family);

// The outline of the keyboard focus ring within `area`: the control's own rounded shape (its
// style classes give the corners), or a plain rounded rectangle with no control.
QPainterPath FocusShape(const QRectF& area, const QWidget* control);

// Registers the carried fonts and sets the Fusion style, the dark palette and the style sheet.
void InstallTheme(QApplication& app);

}  // namespace kova::ui
