/*
 * Supplies the launcher's visual theme and installs it on the application. Colours and icon
 * outlines live in fixed key tables, and gradients are chosen by key; every lookup throws
 * ArgumentException for an unknown name. InstallTheme brings the parts together in order: it loads
 * the bundled fonts, sets a Fusion-based proxy style that draws the keyboard focus ring with
 * FocusShape, builds the palette from ThemeColor, sets the body font for the application and for
 * each listed widget kind, and applies the resource style sheet last. DisplayFamily picks the
 * heading font by language code, and DisplayFontRule turns that family into a style rule.
 */
#include "ui/widgets/theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QFontDatabase>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleFactory>
#include <array>
#include <map>
#include <string>

#include "base/errors.h"
#include "texts/texts.h"
#include "ui/widgets/path_data.h"

namespace kova::ui {
namespace {

// One palette entry: a lookup key and its colour as a packed ARGB value, turned into a QColor only
// when ThemeColor asks for it.
struct NamedColour {
  std::string_view key;
  QRgb argb;
};

// ThemeColor searches this table from the top and returns the first entry whose key matches, so a
// repeated key would only ever give its first colour.
constexpr NamedColour kColours[] = {
    {"SystemAccentColor", 0xFFC9A24E},
    {"SystemAccentColorDark1", 0xFFB48E3F},
    {"SystemAccentColorLight1", 0xFFE4C27A},
    {"Bg", 0xFF0A0B0D},
    {"Surface", 0xFF101217},
    {"Surface2", 0xFF14171D},
    {"Line", 0x14FFFFFF},
    {"LineStrong", 0x29FFFFFF},
    {"Ink", 0xFFF2F1ED},
    {"Muted", 0xFF9A9DA4},
    {"Faint", 0xFF636770},
    {"Gold", 0xFFC9A24E},
    {"GoldStrong", 0xFFE4C27A},
    {"OnGold", 0xFF17120A},
    {"Blood", 0xFFB23A2B},
    {"Live", 0xFF4FB477},
    {"Amber", 0xFFD9A441},
};

// One icon: its key and an SVG-style path string that ReadPathData turns into a QPainterPath.
struct NamedShape {
  std::string_view key;
  std::string_view data;
};

// IconShape parses these into a map, and kShapeNames lists their keys in this same order.
constexpr NamedShape kShapes[] = {
    {"IconMark", "M 12 2 L 4 7 v 10 l 8 5 l 8 -5 V 7 Z M 12 7 v 10 M 8 9 v 6 M 16 9 v 6"},
    {"IconGear",
     "M 19.4 15 a 1.7 1.7 0 0 0 0.3 1.8 l 0.1 0.1 a 2 2 0 1 1 -2.8 2.8 l -0.1 -0.1 a 1.7 1.7 0 "
     "0 0 -1.8 -0.3 a 1.7 1.7 0 0 0 -1 1.5 V 21 a 2 2 0 1 1 -4 0 v -0.1 a 1.7 1.7 0 0 0 -1.1 "
     "-1.5 a 1.7 1.7 0 0 0 -1.8 0.3 l -0.1 0.1 a 2 2 0 1 1 -2.8 -2.8 l 0.1 -0.1 a 1.7 1.7 0 0 0 "
     "0.3 -1.8 a 1.7 1.7 0 0 0 -1.5 -1 H 3 a 2 2 0 1 1 0 -4 h 0.1 a 1.7 1.7 0 0 0 1.5 -1.1 a "
     "1.7 1.7 0 0 0 -0.3 -1.8 l -0.1 -0.1 a 2 2 0 1 1 2.8 -2.8 l 0.1 0.1 a 1.7 1.7 0 0 0 1.8 0.3 "
     "H 9 a 1.7 1.7 0 0 0 1 -1.5 V 3 a 2 2 0 1 1 4 0 v 0.1 a 1.7 1.7 0 0 0 1 1.5 a 1.7 1.7 0 0 0 "
     "1.8 -0.3 l 0.1 -0.1 a 2 2 0 1 1 2.8 2.8 l -0.1 0.1 a 1.7 1.7 0 0 0 -0.3 1.8 V 9 a 1.7 1.7 "
     "0 0 0 1.5 1 H 21 a 2 2 0 1 1 0 4 h -0.1 a 1.7 1.7 0 0 0 -1.5 1 Z M 15 12 A 3 3 0 1 1 9 12 "
     "A 3 3 0 1 1 15 12 Z"},
    {"IconGlobe",
     "M 21 12 A 9 9 0 1 1 3 12 A 9 9 0 1 1 21 12 Z M 3 12 h 18 M 12 3 a 14 14 0 0 1 0 18 M 12 "
     "3 a 14 14 0 0 0 0 18"},
    {"IconMinimize", "M 6 12 h 12"},
    {"IconClose", "M 6 6 l 12 12 M 18 6 L 6 18"},
    {"IconDiscord",
     "M 19.6 5.3 A 16.7 16.7 0 0 0 15.4 4 l -0.2 0.4 a 15.5 15.5 0 0 1 3.7 1.9 a 13.6 13.6 0 0 "
     "0 -11.8 0 A 15.6 15.6 0 0 1 10.8 4.4 L 10.6 4 a 16.7 16.7 0 0 0 -4.2 1.3 C 3.7 9.3 3 13.2 "
     "3.3 17.1 a 16.8 16.8 0 0 0 5.1 2.6 l 1.1 -1.7 a 10.9 10.9 0 0 1 -1.7 -0.8 l 0.4 -0.3 a 12 "
     "12 0 0 0 10.4 0 l 0.4 0.3 a 10.9 10.9 0 0 1 -1.7 0.8 l 1.1 1.7 a 16.8 16.8 0 0 0 5.1 -2.6 "
     "c 0.4 -4.5 -0.7 -8.4 -2.9 -11.8 Z M 9.3 14.7 c -1 0 -1.8 -0.9 -1.8 -2 s 0.8 -2 1.8 -2 s "
     "1.8 0.9 1.8 2 s -0.8 2 -1.8 2 Z m 5.4 0 c -1 0 -1.8 -0.9 -1.8 -2 s 0.8 -2 1.8 -2 s 1.8 0.9 "
     "1.8 2 s -0.8 2 -1.8 2 Z"},
    {"IconNotes",
     "M 4 5 a 2 2 0 0 1 2 -2 h 9 l 5 5 v 11 a 2 2 0 0 1 -2 2 H 6 a 2 2 0 0 1 -2 -2 Z M 14 3 v 5 "
     "h 5 M 8 13 h 8 M 8 17 h 6"},
    {"IconNews",
     "M 4 6 h 13 v 12 a 2 2 0 0 0 2 2 H 6 a 2 2 0 0 1 -2 -2 Z M 17 9 h 3 v 9 a 2 2 0 0 1 -4 0 M "
     "7 9 h 7 M 7 13 h 7 M 7 17 h 4"},
    {"IconStar",
     "M 12 3 l 2.6 5.3 l 5.9 0.9 l -4.3 4.1 l 1 5.8 L 12 16.4 L 6.8 19.1 l 1 -5.8 L 3.5 9.2 l "
     "5.9 -0.9 Z"},
    {"IconOutside",
     "M 14 4 h 6 v 6 M 20 4 l -9 9 M 18 14 v 5 a 1 1 0 0 1 -1 1 H 5 a 1 1 0 0 1 -1 -1 V 7 a 1 1 "
     "0 0 1 1 -1 h 5"},
    {"IconEdit", "M 4 20 h 4 L 19 9 l -4 -4 L 4 16 Z"},
    {"IconPlus", "M 12 5 v 14 M 5 12 h 14"},
    {"IconUp", "M 6 15 l 6 -6 l 6 6"},
};

// Built at compile time from kShapes, so IconShapeNames can return a span over storage that lives
// for the whole program without parsing any path.
constexpr auto kShapeNames = [] {
  std::array<std::string_view, std::size(kShapes)> names{};
  for (std::size_t i = 0; i < std::size(kShapes); ++i) names[i] = kShapes[i].key;
  return names;
}();

// Reads a whole Qt resource as UTF-8. A file that cannot be opened throws
// InvalidOperationException with the resource name rather than returning an empty string.
QString ReadResource(const QString& name) {
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly)) {
    throw InvalidOperationException("The window resource " + name.toStdString() + " is missing.");
  }
  return QString::fromUtf8(file.readAll());
}

// Fusion with the theme's focus ring: drawn only while the keyboard moves the focus, on the
// control's own rounded shape (not a box inside its padding).
class ThemeStyle : public QProxyStyle {
 public:
  // QProxyStyle takes ownership of the Fusion base style, so every element except the focus frame
  // is drawn as Fusion draws it.
  ThemeStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

  // Only PE_FrameFocusRect is replaced; every other primitive goes straight to Fusion.
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    if (element != PE_FrameFocusRect) {
      QProxyStyle::drawPrimitive(element, option, painter, widget);
      return;
    }
    // A focus frame is drawn only when the focus moved by keyboard; a mouse click that gives focus
    // draws no ring at all.
    if (!(option->state & State_KeyboardFocusChange)) return;
    // An item of a list rings the item; a control rings itself.
    const bool item = qobject_cast<const QAbstractItemView*>(widget) ||
                      (widget && qobject_cast<const QAbstractItemView*>(widget->parentWidget()));
    // For a list or one of its children the option rect (the current item) is ringed; for any
    // other control the whole widget rect is, so the ring follows the control's outline rather
    // than its padded contents.
    const QRectF area = item || !widget ? QRectF(option->rect) : QRectF(widget->rect());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(ThemeColor("Ink"), 2));
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(FocusShape(area.adjusted(1, 1, -1, -1), widget && !item ? widget : nullptr));
    painter->restore();
  }
};

}  // namespace

// Builds a closed rounded rectangle with a separate radius for each corner. The radii start at 6
// and follow the control's space-separated "class" property, so a chooser and a Play button that
// sit side by side each round only their outer corners.
QPainterPath FocusShape(const QRectF& area, const QWidget* control) {
  // Corner radii top-left, top-right, bottom-right, bottom-left, as the styles give them.
  std::array<double, 4> r{6, 6, 6, 6};
  // The checks run in order and a later match overrides an earlier one: a control with both "tile"
  // and "play" gets the play corners.
  if (control) {
    const QStringList classes =
        control->property("class").toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (classes.contains(QStringLiteral("tile"))) r = {8, 8, 8, 8};
    if (classes.contains(QStringLiteral("chooser"))) r = {6, 0, 0, 6};
    if (classes.contains(QStringLiteral("play"))) r = {0, 6, 6, 0};
  }
  // The ring is drawn 1 inside the edge: its corners 1 tighter.
  for (double& c : r) c = std::max(0.0, c - 1);
  QPainterPath path;
  // QRectF's right() and bottom() are x + width and y + height, so the path reaches the area's far
  // edges exactly.
  const double x = area.left(), y = area.top(), right = area.right(), bottom = area.bottom();
  // The path goes clockwise from the end of the top-left corner. A zero radius, as for the
  // chooser's right side ({6, 0, 0, 6} becomes {5, 0, 0, 5}), makes an arc of zero size, which
  // leaves a square corner.
  path.moveTo(x + r[0], y);
  path.lineTo(right - r[1], y);
  path.arcTo(right - 2 * r[1], y, 2 * r[1], 2 * r[1], 90, -90);
  path.lineTo(right, bottom - r[2]);
  path.arcTo(right - 2 * r[2], bottom - 2 * r[2], 2 * r[2], 2 * r[2], 0, -90);
  path.lineTo(x + r[3], bottom);
  path.arcTo(x, bottom - 2 * r[3], 2 * r[3], 2 * r[3], 270, -90);
  path.lineTo(x, y + r[0]);
  path.arcTo(x, y, 2 * r[0], 2 * r[0], 180, -90);
  path.closeSubpath();
  return path;
}

// A linear search over the small table; an unknown key throws instead of falling back to a default
// colour.
QColor ThemeColor(std::string_view key) {
  for (const NamedColour& c : kColours) {
    if (c.key == key) return QColor::fromRgba(c.argb);
  }
  throw ArgumentException("The theme has no colour named " + std::string(key) + ".");
}

// Each call builds a new gradient. ObjectBoundingMode maps 0..1 onto whatever shape gets painted,
// so one gradient fits a control of any size; the start stays at (0, 0), and a final stop of (0,
// 1) runs top to bottom while (1, 0) runs left to right.
QLinearGradient ThemeGradient(std::string_view key) {
  QLinearGradient g;
  g.setCoordinateMode(QGradient::ObjectBoundingMode);
  if (key == "GoldFill") {
    g.setFinalStop(0, 1);
    g.setColorAt(0, QColor::fromRgba(0xFFE4C27A));
    g.setColorAt(1, QColor::fromRgba(0xFFC9A24E));
  } else if (key == "BarFill") {
    g.setFinalStop(1, 0);
    g.setColorAt(0, QColor::fromRgba(0xFFC9A24E));
    g.setColorAt(1, QColor::fromRgba(0xFFE4C27A));
  } else if (key == "TopBarFill") {
    g.setFinalStop(0, 1);
    g.setColorAt(0, QColor::fromRgba(0xFF0D0F13));
    g.setColorAt(1, QColor::fromRgba(0xFF0A0B0D));
  } else if (key == "HeroShade") {
    g.setFinalStop(0, 1);
    g.setColorAt(0.45, QColor::fromRgba(0x000A0B0D));
    g.setColorAt(1, QColor::fromRgba(0xEB0A0B0D));
  } else {
    throw ArgumentException("The theme has no gradient named " + std::string(key) + ".");
  }
  return g;
}

// Parsed once into a function-local static, which C++ initialises only once, and the reference
// returned stays valid for the rest of the program. The string_view keys point into the constexpr
// table, so they never dangle.
const QPainterPath& IconShape(std::string_view key) {
  // Read once, on the UI thread, the first time a window asks.
  static const std::map<std::string_view, QPainterPath> shapes = [] {
    std::map<std::string_view, QPainterPath> m;
    for (const NamedShape& s : kShapes) m.emplace(s.key, ReadPathData(s.data));
    return m;
  }();
  // A missing key throws ArgumentException; it never yields an empty path.
  auto it = shapes.find(key);
  if (it == shapes.end()) {
    throw ArgumentException("The theme has no icon named " + std::string(key) + ".");
  }
  return it->second;
}

std::span<const std::string_view> IconShapeNames() { return kShapeNames; }

QString BodyFamily() { return QStringLiteral("Inter"); }

QString DefaultDisplayFamily() { return QStringLiteral("Archivo"); }

// Greek, Russian and Ukrainian texts take the Alegreya display family; every other language code
// gets the default family.
QString DisplayFamily(const texts::Texts& texts) {
  const std::string_view code = texts.CODE;
  if (code == "el" || code == "ru" || code == "uk") return QStringLiteral("Alegreya");
  return DefaultDisplayFamily();
}

// Read once and cached. If the resource is missing, the first call throws; because the static is
// then left uninitialised, a later call tries to read it again.
QString AppStyleSheet() {
  static const QString sheet = ReadResource(QStringLiteral(":/kova/style.qss"));
  return sheet;
}

// Produces a rule for every widget whose "display" property is true. For example, "Alegreya" gives
// *[display="true"] { font-family: "Alegreya"; }.
QString DisplayFontRule(const QString& family) {
  return QStringLiteral("*[display=\"true\"] { font-family: \"%1\"; }").arg(family);
}

// Call this once, before windows are built, so that they pick up the style, palette and fonts.
void InstallTheme(QApplication& app) {
  // Fonts are added first so that the body and display families named later resolve to the bundled
  // files. A font file that fails to open is passed over without an error.
  QDirIterator fonts(QStringLiteral(":/kova/Assets/Fonts"), {QStringLiteral("*.ttf")});
  while (fonts.hasNext()) {
    QFile file(fonts.next());
    if (file.open(QIODevice::ReadOnly)) QFontDatabase::addApplicationFontFromData(file.readAll());
  }
  // The application takes ownership of the new style.
  app.setStyle(new ThemeStyle);
  // The palette covers what the style sheet does not reach (scroll bars, tooltips, focus).
  QPalette p;
  p.setColor(QPalette::Window, ThemeColor("Bg"));
  p.setColor(QPalette::WindowText, ThemeColor("Ink"));
  p.setColor(QPalette::Base, ThemeColor("Bg"));
  p.setColor(QPalette::AlternateBase, ThemeColor("Surface"));
  p.setColor(QPalette::Text, ThemeColor("Ink"));
  p.setColor(QPalette::Button, ThemeColor("Surface2"));
  p.setColor(QPalette::ButtonText, ThemeColor("Ink"));
  p.setColor(QPalette::ToolTipBase, ThemeColor("Surface"));
  p.setColor(QPalette::ToolTipText, ThemeColor("Ink"));
  p.setColor(QPalette::Highlight, ThemeColor("SystemAccentColor"));
  p.setColor(QPalette::HighlightedText, ThemeColor("OnGold"));
  p.setColor(QPalette::PlaceholderText, ThemeColor("Faint"));
  p.setColor(QPalette::Disabled, QPalette::Text, ThemeColor("Faint"));
  p.setColor(QPalette::Disabled, QPalette::WindowText, ThemeColor("Faint"));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, ThemeColor("Faint"));
  app.setPalette(p);
  // Body text is set in pixels, so it stays 13 px whatever the screen's DPI setting.
  QFont body(BodyFamily());
  body.setPixelSize(13);
  app.setFont(body);
  // The platform gives some kinds of widget fonts of their own (lists, menus, tooltips, text
  // boxes on Windows): every text is in the carried body font unless a style says otherwise.
  for (const char* kind : {"QAbstractItemView",
                           "QListView",
                           "QListBox",
                           "QHeaderView",
                           "QComboBox",
                           "QComboMenuItem",
                           "QComboLineEdit",
                           "QLineEdit",
                           "QLabel",
                           "QPushButton",
                           "QRadioButton",
                           "QCheckBox",
                           "QToolButton",
                           "QMenu",
                           "QMenuBar",
                           "QMenuItem",
                           "QTipLabel",
                           "QMessageBox",
                           "QStatusBar",
                           "QGroupBox",
                           "QDockWidgetTitle",
                           "QMdiSubWindowTitleBar",
                           "QSmallFont",
                           "QMiniFont"}) {
    // Setting the font per class name overrides the fonts the platform assigns to these widget
    // kinds, which app.setFont alone does not replace.
    QApplication::setFont(body, kind);
  }
  // The style sheet goes on last, so its rules take precedence over the palette and fonts set
  // above.
  app.setStyleSheet(AppStyleSheet());
}

}  // namespace kova::ui
