// The walk over every visible widget of a rendered state that the pictures of the UI tests go
// through, and the tests of the walk itself on small fixtures that show each fault.
#include <QAbstractScrollArea>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTest>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "ui/widgets/binder.h"
#include "ui/widgets/painted.h"
#include "ui/widgets/ui_test.h"
#include "ui/widgets/window_parts.h"

namespace kova::ui::test {
namespace {

// A text as it is laid out: the rectangle it needs, placed in the rectangle it is given (both
// in the widget's coordinates).
struct LaidOut {
  QString text;
  QRect needed;
  QRect given;
};

QString NameOf(const QWidget& w) {
  QString name = w.objectName();
  if (name.isEmpty()) name = QString::fromLatin1(w.metaObject()->className());
  for (const QWidget* p = w.parentWidget(); p; p = p->parentWidget()) {
    const QString parent = p->objectName();
    if (!parent.isEmpty() && !parent.startsWith(QStringLiteral("qt_"))) {
      return name + QStringLiteral(" in ") + parent;
    }
  }
  return name;
}

QString Quoted(const QString& text) {
  QString shown = text.left(40);
  if (shown.size() < text.size()) shown += QStringLiteral("...");
  return QLatin1Char('"') + shown + QLatin1Char('"');
}

QRect Size(const QRect& r) { return QRect(QPoint(0, 0), r.size()); }

std::optional<LaidOut> LabelText(const QLabel& label) {
  if (label.text().isEmpty()) return std::nullopt;
  QRect given = label.contentsRect();
  const int m = label.margin();
  given.adjust(m, m, -m, -m);
  const bool rich = label.textFormat() == Qt::RichText ||
                    (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
  QSize size;
  QString plain = label.text();
  if (rich) {
    QTextDocument doc;
    doc.setDefaultFont(label.font());
    doc.setDocumentMargin(0);
    doc.setHtml(label.text());
    plain = doc.toPlainText();
    if (label.wordWrap()) doc.setTextWidth(given.width());
    size = QSize(static_cast<int>(std::ceil(doc.idealWidth())),
                 static_cast<int>(std::ceil(doc.documentLayout()->documentSize().height())));
  } else {
    // As the label draws it: at its width in fractions of a pixel.
    int flags = Qt::TextExpandTabs;
    if (label.wordWrap()) flags |= Qt::TextWordWrap;
    const QSizeF exact =
        QFontMetricsF(label.font())
            .boundingRect(QRectF(0, 0, std::max(given.width(), 1), 1 << 20), flags, plain)
            .size();
    size = QSize(static_cast<int>(std::ceil(exact.width() - 0.01)),
                 static_cast<int>(std::ceil(exact.height() - 0.01)));
  }
  return LaidOut{
      plain, QStyle::alignedRect(label.layoutDirection(), label.alignment(), size, given), given};
}

// Where each line of a label's text is drawn, in the label's coordinates: a plain text line by
// line (a wrapped text's short last line leaves the corner beside it free); a rich text as one
// block.
std::vector<QRect> LineRects(const QLabel& label, const LaidOut& text) {
  const bool rich = label.textFormat() == Qt::RichText ||
                    (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
  if (rich) return {text.needed};
  QString plain = label.text();
  plain.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(plain, label.font());
  QTextOption option;
  option.setWrapMode(label.wordWrap() ? QTextOption::WordWrap : QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  std::vector<QRect> lines;
  double y = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(std::max(text.given.width(), 1));
    const QSize size(static_cast<int>(std::ceil(line.naturalTextWidth() - 0.01)),
                     static_cast<int>(std::ceil(line.height() - 0.01)));
    const QRect row(text.given.left(), text.needed.top() + static_cast<int>(std::floor(y)),
                    text.given.width(), size.height());
    lines.push_back(QStyle::alignedRect(label.layoutDirection(),
                                        (label.alignment() & Qt::AlignHorizontal_Mask) |
                                            Qt::AlignTop,
                                        size, row));
    y += line.height();
  }
  layout.endLayout();
  return lines;
}

std::optional<LaidOut> ButtonText(const QPushButton& button) {
  if (button.text().isEmpty()) return std::nullopt;
  QStyleOptionButton opt;
  opt.initFrom(&button);
  opt.text = button.text();
  const QRect given = button.style()->subElementRect(QStyle::SE_PushButtonContents, &opt, &button);
  const QFontMetrics fm = button.fontMetrics();
  const QSize size(fm.horizontalAdvance(button.text()), fm.height());
  return LaidOut{button.text(),
                 QStyle::alignedRect(button.layoutDirection(), Qt::AlignCenter, size, given),
                 given};
}

std::optional<LaidOut> PlaceholderText(const QLineEdit& edit) {
  if (!edit.text().isEmpty() || edit.placeholderText().isEmpty()) return std::nullopt;
  QStyleOptionFrame opt;
  opt.initFrom(&edit);
  opt.lineWidth = edit.hasFrame() ? edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth) : 0;
  QRect given = edit.style()->subElementRect(QStyle::SE_LineEditContents, &opt, &edit);
  given = given.marginsRemoved(edit.textMargins());
  given.adjust(2, 0, -2, 0);  // the line edit's own horizontal margin
  const QFontMetrics fm = edit.fontMetrics();
  const QSize size(fm.horizontalAdvance(edit.placeholderText()), fm.height());
  return LaidOut{
      edit.placeholderText(),
      QStyle::alignedRect(edit.layoutDirection(), Qt::AlignLeft | Qt::AlignVCenter, size, given),
      given};
}

std::optional<LaidOut> ComboText(const QComboBox& box) {
  if (box.currentText().isEmpty()) return std::nullopt;
  QStyleOptionComboBox opt;
  opt.initFrom(&box);
  opt.editable = box.isEditable();
  opt.frame = box.hasFrame();
  opt.currentText = box.currentText();
  opt.subControls = QStyle::SC_All;
  const QRect given =
      box.style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, &box);
  const QFontMetrics fm = box.fontMetrics();
  const QSize size(fm.horizontalAdvance(box.currentText()), fm.height());
  return LaidOut{
      box.currentText(),
      QStyle::alignedRect(box.layoutDirection(), Qt::AlignLeft | Qt::AlignVCenter, size, given),
      given};
}

std::optional<LaidOut> TextOf(const QWidget& w) {
  // A progress bar is no text, but no text may lie over it either.
  if (qobject_cast<const QProgressBar*>(&w)) {
    return LaidOut{QStringLiteral("(progress bar)"), Size(w.rect()), Size(w.rect())};
  }
  if (auto* label = qobject_cast<const QLabel*>(&w)) return LabelText(*label);
  if (auto* button = qobject_cast<const QPushButton*>(&w)) return ButtonText(*button);
  if (auto* edit = qobject_cast<const QLineEdit*>(&w)) return PlaceholderText(*edit);
  if (auto* box = qobject_cast<const QComboBox*>(&w)) return ComboText(*box);
  return std::nullopt;
}

bool IsViewport(const QWidget& w) {
  auto* area = qobject_cast<const QAbstractScrollArea*>(w.parentWidget());
  return area && area->viewport() == &w;
}

bool Within(const QWidget& w, const QWidget& ancestor) {
  for (const QWidget* p = &w; p; p = p->parentWidget()) {
    if (p == &ancestor) return true;
  }
  return false;
}

// Where a text shows in `root`'s coordinates, cut by the widgets around it. A scroll area may cut
// it at its top and bottom (that is what it scrolls); anything else that cuts it is a fault.
struct Spot {
  QWidget* widget;
  QString text;
  QRect shown;
  std::vector<QRect> lines;  // in `root`'s coordinates, uncut
};

std::optional<Spot> Place(QWidget& w, const LaidOut& text, QWidget& root, QStringList& problems) {
  QRect r = text.needed;
  QWidget* at = &w;
  while (at != &root && at->parentWidget()) {
    QWidget* parent = at->parentWidget();
    r.translate(at->pos());
    const QRect area = Size(parent->rect());
    if (IsViewport(*parent)) {
      if (r.left() < area.left() || r.right() > area.right()) {
        problems << QStringLiteral("%1 runs past the side of %2: %3")
                        .arg(NameOf(w), NameOf(*parent->parentWidget()), Quoted(text.text));
        return std::nullopt;
      }
    } else if (!area.contains(r) && !r.intersected(area).isEmpty()) {
      problems << QStringLiteral("%1 is cut by the edge of %2: %3")
                      .arg(NameOf(w), NameOf(*parent), Quoted(text.text));
      return std::nullopt;
    }
    r = r.intersected(area);
    if (r.isEmpty()) return std::nullopt;
    at = parent;
  }
  const QPoint offset = w.mapTo(&root, QPoint(0, 0));
  std::vector<QRect> lines = {text.needed};
  if (auto* label = qobject_cast<const QLabel*>(&w)) lines = LineRects(*label, text);
  for (QRect& line : lines) line.translate(offset);
  return Spot{&w, text.text, r, std::move(lines)};
}

// Where a painted outline shows in `root`'s coordinates, cut by the widgets around it.
QRect Shown(const IconWidget& icon, QWidget& root) {
  QRect r = icon.PaintedRect();
  const QWidget* at = &icon;
  while (at != &root && at->parentWidget()) {
    r.translate(at->pos());
    at = at->parentWidget();
    r = r.intersected(Size(at->rect()));
  }
  return r;
}

// The widgets that show inside `root`, in its own window (a popup is a walk of its own).
std::vector<QWidget*> Showing(QWidget& root) {
  std::vector<QWidget*> out;
  for (QWidget* w : root.findChildren<QWidget*>()) {
    if (w->isWindow() || !w->isVisibleTo(&root)) continue;
    bool own_window = true;
    for (QWidget* p = w->parentWidget(); p && p != &root; p = p->parentWidget()) {
      if (p->isWindow()) own_window = false;
    }
    if (own_window) out.push_back(w);
  }
  return out;
}

// A text in a family the program carries must be drawn in it (not in a look-alike the platform
// finds); a text in no carried family is a fault unless it asks for a fixed-pitch face.
std::optional<QString> FontProblem(const QFont& font) {
  static const QStringList carried = {QStringLiteral("Inter"), QStringLiteral("Archivo"),
                                      QStringLiteral("Alegreya")};
  const QString asked = font.family();
  const QString drawn = QFontInfo(font).family();
  if (carried.contains(asked)) {
    if (drawn != asked) return QStringLiteral("asks for %1 but is drawn in %2").arg(asked, drawn);
    // A weight the program does not carry would be made up by the platform, each its own way.
    const int weight = QFontInfo(font).weight();
    if (weight != font.weight()) {
      return QStringLiteral("asks for %1 at weight %2 but is drawn at %3")
          .arg(asked)
          .arg(font.weight())
          .arg(weight);
    }
    return std::nullopt;
  }
  if (font.styleHint() == QFont::Monospace || QFontInfo(font).fixedPitch()) return std::nullopt;
  return QStringLiteral("is in %1 (drawn in %2), a family the program does not carry")
      .arg(asked, drawn);
}

bool HasClass(const QWidget& w, const QString& name) {
  return w.property("class").toString().split(QLatin1Char(' ')).contains(name);
}

}  // namespace

QStringList LayoutProblems(QWidget& root) {
  QStringList problems;
  const std::vector<QWidget*> showing = Showing(root);

  // What lies under the dialogs' scrim is not what the player reads while it shows.
  QWidget* scrim = nullptr;
  std::vector<QWidget*> dialogs;
  for (QWidget* w : showing) {
    if (w->objectName() == QStringLiteral("DialogScrim")) scrim = w;
    if (HasClass(*w, QStringLiteral("dialog"))) dialogs.push_back(w);
  }
  auto covered = [&](QWidget& w) { return scrim && !Within(w, *scrim); };

  std::vector<Spot> spots;
  for (QWidget* w : showing) {
    if (covered(*w)) continue;
    if (auto* list = qobject_cast<QListWidget*>(w)) {
      for (int i = 0; i < list->count(); ++i) {
        const QListWidgetItem& item = *list->item(i);
        const QFont font = item.font();
        if (std::optional<QString> p = FontProblem(font)) {
          problems << QStringLiteral("%1 item %2 %3").arg(NameOf(*w), Quoted(item.text()), *p);
        }
        const QRect row = list->visualItemRect(&item);
        const QFontMetrics fm(font);
        if (fm.horizontalAdvance(item.text()) > row.width() || fm.height() > row.height()) {
          problems << QStringLiteral("%1 item %2 needs more than its %3x%4 row")
                          .arg(NameOf(*w), Quoted(item.text()))
                          .arg(row.width())
                          .arg(row.height());
        }
      }
    }
    const std::optional<LaidOut> text = TextOf(*w);
    if (!text) continue;
    if (std::optional<QString> p = FontProblem(w->font())) {
      problems << QStringLiteral("%1 %2 %3").arg(NameOf(*w), Quoted(text->text), *p);
    }
    if (!text->given.contains(text->needed)) {
      problems << QStringLiteral("%1 needs %2x%3 but has %4x%5: %6")
                      .arg(NameOf(*w))
                      .arg(text->needed.width())
                      .arg(text->needed.height())
                      .arg(text->given.width())
                      .arg(text->given.height())
                      .arg(Quoted(text->text));
      continue;
    }
    if (std::optional<Spot> spot = Place(*w, *text, root, problems)) spots.push_back(*spot);
  }
  for (std::size_t i = 0; i < spots.size(); ++i) {
    for (std::size_t j = i + 1; j < spots.size(); ++j) {
      const Spot& a = spots[i];
      const Spot& b = spots[j];
      if (Within(*a.widget, *b.widget) || Within(*b.widget, *a.widget)) continue;
      if (a.shown.intersects(b.shown)) {
        problems << QStringLiteral("%1 %2 lies over %3 %4")
                        .arg(NameOf(*a.widget), Quoted(a.text), NameOf(*b.widget), Quoted(b.text));
      }
    }
  }

  // A text drawn over an icon of its own widget or of a sibling. A faint outline is a watermark
  // (a tile's), which the design lays under the texts.
  for (QWidget* w : showing) {
    auto* icon = qobject_cast<IconWidget*>(w);
    if (!icon || covered(*icon) || icon->StrokeColour().alphaF() < 0.5) continue;
    const QRect painted = Shown(*icon, root);
    if (painted.isEmpty()) continue;
    for (const Spot& spot : spots) {
      if (spot.widget != icon->parentWidget() &&
          spot.widget->parentWidget() != icon->parentWidget()) {
        continue;
      }
      const bool over = std::any_of(spot.lines.begin(), spot.lines.end(), [&](const QRect& line) {
        return line.intersected(spot.shown).intersects(painted);
      });
      if (over) {
        problems << QStringLiteral("%1 %2 runs over the icon %3")
                        .arg(NameOf(*spot.widget), Quoted(spot.text), NameOf(*icon));
      }
    }
  }

  if (!dialogs.empty()) {
    for (QWidget* w : root.window()->findChildren<QWidget*>()) {
      if (!w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus)) continue;
      const bool inside =
          std::any_of(dialogs.begin(), dialogs.end(), [w](QWidget* d) { return Within(*w, *d); });
      if (!inside) {
        problems << QStringLiteral("%1 can take the focus while %2 is open")
                        .arg(NameOf(*w), dialogs.front()->objectName());
      }
    }
  }
  return problems;
}

std::vector<HeldHeight> HeldHeights(QWidget& root) {
  std::vector<HeldHeight> out;
  for (QWidget* w : Showing(root)) {
    if (w->objectName().isEmpty() || w->minimumHeight() <= 0) continue;
    // One that may grow from its least height up to a most one follows its content there (Play
    // and the buttons beside it, when Play's reason wraps); a text it cuts is still found.
    if (w->maximumHeight() > w->minimumHeight() && w->maximumHeight() < QWIDGETSIZE_MAX) continue;
    out.push_back({w, NameOf(*w), w->height()});
  }
  return out;
}

namespace {

// Lays out a small window and walks it.
QStringList Walk(QWidget& window) {
  window.show();
  for (int pass = 0; pass < 5; ++pass) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  }
  QCoreApplication::processEvents();
  return LayoutProblems(window);
}

bool Mentions(const QStringList& problems, const QString& what) {
  return std::any_of(problems.begin(), problems.end(),
                     [&](const QString& p) { return p.contains(what); });
}

class WidgetWalkTest : public QObject {
  Q_OBJECT

 private slots:
  // Texts that fit, in every kind of widget the windows use, are no problem.
  void FittingTextsPass() {
    QWidget window;
    window.setFixedSize(400, 300);
    auto* column = new QVBoxLayout(&window);
    auto* wrapped =
        new QLabel(QStringLiteral("A text long enough to wrap onto a second line here."));
    wrapped->setWordWrap(true);
    column->addWidget(wrapped);
    auto* spaced = new QLabel(QStringLiteral(
        "<div style=\"line-height: 19px; -qt-line-height-type: fixed\">Spaced lines that wrap "
        "as the hero line does, over more than one line.</div>"));
    spaced->setWordWrap(true);
    column->addWidget(spaced);
    column->addWidget(new QPushButton(QStringLiteral("Check every file")));
    auto* edit = new QLineEdit;
    edit->setPlaceholderText(QStringLiteral("Optional"));
    column->addWidget(edit);
    auto* box = new QComboBox;
    box->addItems({QStringLiteral("English"), QStringLiteral("Português (Brasil)")});
    box->setCurrentIndex(1);
    column->addWidget(box);
    const QStringList problems = Walk(window);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
  }

  // A wrapping text given less height than its lines, a one-line text narrower than it, a
  // button narrower than its text and a placeholder wider than its box are each named.
  void ClippedTextsAreNamed() {
    QWidget window;
    window.setFixedSize(400, 300);
    auto* wrapped = new QLabel(QStringLiteral("A text long enough to need two lines"), &window);
    wrapped->setObjectName(QStringLiteral("Wrapped"));
    wrapped->setWordWrap(true);
    wrapped->setGeometry(0, 0, 120, 16);
    auto* line = new QLabel(QStringLiteral("One line that is too long"), &window);
    line->setObjectName(QStringLiteral("Line"));
    line->setGeometry(0, 40, 60, 20);
    auto* button = new QPushButton(QStringLiteral("A button with a long text"), &window);
    button->setObjectName(QStringLiteral("Button"));
    button->setGeometry(0, 80, 60, 30);
    auto* edit = new QLineEdit(&window);
    edit->setObjectName(QStringLiteral("Edit"));
    edit->setPlaceholderText(QStringLiteral("A placeholder far wider than its box"));
    edit->setGeometry(0, 120, 80, 30);
    const QStringList problems = Walk(window);
    for (const char* name : {"Wrapped needs", "Line needs", "Button needs", "Edit needs"}) {
      QVERIFY2(Mentions(problems, QString::fromLatin1(name)),
               qPrintable(problems.join(QLatin1Char('\n'))));
    }
  }

  // A text whose widget reaches past its parent is cut there; inside a scroll area only the
  // top and bottom may be cut, never the side.
  void TextsCutByTheirParentsAreNamed() {
    QWidget window;
    window.setFixedSize(400, 300);
    auto* box = new QWidget(&window);
    box->setObjectName(QStringLiteral("Box"));
    box->setGeometry(0, 0, 100, 40);
    auto* wide = new QLabel(QStringLiteral("Wider than the box it sits in"), box);
    wide->setObjectName(QStringLiteral("Wide"));
    wide->setGeometry(10, 10, 300, 20);
    auto* area = new QScrollArea(&window);
    area->setObjectName(QStringLiteral("Area"));
    area->setGeometry(0, 100, 120, 60);
    auto* content = new QWidget;
    content->resize(300, 200);
    auto* inside = new QLabel(QStringLiteral("Scrolled sideways out of sight"), content);
    inside->setObjectName(QStringLiteral("Inside"));
    inside->setGeometry(0, 0, 280, 20);
    auto* below = new QLabel(QStringLiteral("Low"), content);
    below->setObjectName(QStringLiteral("Below"));
    below->setGeometry(0, 150, 40, 20);
    area->setWidget(content);
    const QStringList problems = Walk(window);
    QVERIFY2(Mentions(problems, QStringLiteral("Wide in Box is cut by the edge of Box")),
             qPrintable(problems.join(QLatin1Char('\n'))));
    QVERIFY2(Mentions(problems, QStringLiteral("Inside in Area runs past the side")),
             qPrintable(problems.join(QLatin1Char('\n'))));
    QVERIFY2(!Mentions(problems, QStringLiteral("Below")),
             qPrintable(problems.join(QLatin1Char('\n'))));
  }

  // Two texts laid over each other are named; a text inside another widget's area is not.
  void OverlappingTextsAreNamed() {
    QWidget window;
    window.setFixedSize(400, 300);
    auto* first = new QLabel(QStringLiteral("First text"), &window);
    first->setObjectName(QStringLiteral("First"));
    first->setGeometry(0, 0, 200, 20);
    auto* second = new QLabel(QStringLiteral("Second text"), &window);
    second->setObjectName(QStringLiteral("Second"));
    second->setGeometry(20, 10, 200, 20);
    // Right-aligned in the same row as a short left text: apart.
    auto* left = new QLabel(QStringLiteral("Left"), &window);
    left->setGeometry(0, 100, 300, 20);
    auto* right = new QLabel(QStringLiteral("Right"), &window);
    right->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    right->setGeometry(0, 100, 300, 20);
    const QStringList problems = Walk(window);
    QCOMPARE(problems.size(), 1);
    QVERIFY2(Mentions(problems, QStringLiteral("First \"First text\" lies over Second")),
             qPrintable(problems.join(QLatin1Char('\n'))));
  }

  // A text whose lines run over an icon beside it (a sibling's or its own) is named; a wrapped
  // text whose long lines pass above the icon and whose short last line stops before it is not,
  // nor is an icon of another widget's, nor a faint watermark under a text.
  void TextsOverIconsAreNamed() {
    QWidget window;
    window.setFixedSize(400, 300);
    auto* tile = new QWidget(&window);
    tile->setObjectName(QStringLiteral("Tile"));
    tile->setGeometry(0, 0, 200, 96);
    auto* icon = new IconWidget("IconStar", 74, 1.2, QColor(Qt::white), tile);
    icon->setObjectName(QStringLiteral("TileIcon"));
    icon->move(100, 36);
    auto* over = new QLabel(QStringLiteral("A hint reaching the star"), tile);
    over->setObjectName(QStringLiteral("Over"));
    over->setGeometry(10, 60, 190, 20);
    auto* clear = new QLabel(tile);
    clear->setObjectName(QStringLiteral("Clear"));
    clear->setWordWrap(true);
    clear->setText(QStringLiteral("A first line above it wider than the rest Then"));
    clear->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    clear->setGeometry(10, 0, 180, 32);
    auto* other = new QWidget(&window);
    other->setGeometry(0, 150, 200, 96);
    auto* apart = new QLabel(QStringLiteral("Next to another widget's icon"), &window);
    apart->setObjectName(QStringLiteral("Apart"));
    apart->setGeometry(0, 200, 200, 20);
    (new IconWidget("IconStar", 74, 1.2, QColor(Qt::white), other))->move(0, 40);
    auto* marked = new QWidget(&window);
    marked->setGeometry(200, 0, 200, 96);
    (new IconWidget("IconStar", 74, 1.2, QColor::fromRgba(0x2EE4C27A), marked))->move(100, 36);
    auto* above = new QLabel(QStringLiteral("A hint over the watermark"), marked);
    above->setObjectName(QStringLiteral("Above"));
    above->setGeometry(10, 60, 190, 20);
    const QStringList problems = Walk(window);
    QVERIFY2(Mentions(problems, QStringLiteral("Over in Tile \"A hint reaching the star\" runs over "
                                               "the icon TileIcon")),
             qPrintable(problems.join(QLatin1Char('\n'))));
    QVERIFY2(!Mentions(problems, QStringLiteral("Clear")) &&
                 !Mentions(problems, QStringLiteral("Apart")) &&
                 !Mentions(problems, QStringLiteral("Above")),
             qPrintable(problems.join(QLatin1Char('\n'))));
  }

  // A widget held to a least height is held; one that may grow from it up to a most height
  // follows its content and is not, but a text cut inside it is still named.
  void WidgetsThatMayGrowAreNotHeld() {
    QWidget window;
    window.setFixedSize(400, 300);
    auto* held = new QPushButton(QStringLiteral("Held"), &window);
    held->setObjectName(QStringLiteral("Held"));
    held->setMinimumHeight(56);
    held->setGeometry(0, 0, 120, 56);
    auto* grows = new QPushButton(&window);
    grows->setObjectName(QStringLiteral("Grows"));
    grows->setMinimumHeight(56);
    grows->setMaximumHeight(84);
    grows->setGeometry(0, 100, 120, 84);
    auto* reason = new QLabel(QStringLiteral("A reason that needs more lines than it has"), grows);
    reason->setObjectName(QStringLiteral("Reason"));
    reason->setWordWrap(true);
    reason->setGeometry(0, 0, 120, 16);
    const QStringList problems = Walk(window);
    QVERIFY2(Mentions(problems, QStringLiteral("Reason in Grows needs")),
             qPrintable(problems.join(QLatin1Char('\n'))));
    QStringList names;
    for (const HeldHeight& h : HeldHeights(window)) names << h.widget->objectName();
    QCOMPARE(names, QStringList{QStringLiteral("Held")});
  }

  // While a dialog shows over its scrim, a widget outside it that takes the focus is named, and
  // the texts under the scrim are not compared with the dialog's.
  void FocusOutsideAnOpenDialogIsNamed() {
    QWidget window;
    window.setFixedSize(400, 300);
    auto* behind = new QPushButton(QStringLiteral("Behind"), &window);
    behind->setObjectName(QStringLiteral("BehindButton"));
    behind->setGeometry(10, 10, 120, 36);
    auto* scrim = new QWidget(&window);
    scrim->setObjectName(QStringLiteral("DialogScrim"));
    scrim->setGeometry(0, 0, 400, 300);
    auto* dialog = new QFrame(scrim);
    dialog->setObjectName(QStringLiteral("SomeDialog"));
    SetClasses(*dialog, QStringLiteral("dialog"));
    dialog->setGeometry(0, 0, 200, 100);
    auto* inside = new QPushButton(QStringLiteral("Inside"), dialog);
    inside->setGeometry(10, 10, 120, 36);
    QStringList problems = Walk(window);
    QCOMPARE(
        problems,
        QStringList{QStringLiteral("BehindButton can take the focus while SomeDialog is open")});
    behind->setFocusPolicy(Qt::NoFocus);
    QVERIFY(LayoutProblems(window).isEmpty());
    dialog->hide();
    scrim->hide();
    behind->setFocusPolicy(Qt::StrongFocus);
    QVERIFY(LayoutProblems(window).isEmpty());
  }
};

}  // namespace
}  // namespace kova::ui::test

KOVA_UI_TEST(kova::ui::test::WidgetWalkTest)
#include "widget_walk_test.moc"
