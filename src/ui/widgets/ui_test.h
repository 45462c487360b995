// Test support of the window module: QTest classes register themselves with one runner, and
// each test state can be rendered to a PNG for a person to look at.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QLabel;

namespace kova::ui {
class Binder;
}

namespace kova::ui::test {

int Register(std::function<std::unique_ptr<QObject>()> make);
// The child of `root` with this object name as a T, or null.
template <typename T = QWidget>
T* NamedChild(QWidget& root, const char* name) {
  return root.findChild<T*>(QString::fromLatin1(name));
}
// One rendered state: saved as <KOVA_UI_SHOTS>/<name>.png when the variable names a folder, and
// walked (LayoutProblems) as it is and in each of the seven languages, switched through the
// binders inside `widget` and the registered ones; a problem fails the test. With
// KOVA_UI_SHOTS_LANGUAGES set, each language's picture is saved too (<name>-<code>.png).
void Shot(QWidget& widget, const QString& name);
// What a player would see wrong in `root` as it is laid out now: a text that does not fit its
// widget or is cut by a widget around it (a scroll area may cut it only at its top and bottom),
// two texts over each other, a text over an icon of its own widget or of a sibling (but for a
// faint watermark, which lies under texts by design), and, while a dialog shows, a widget outside
// it that can take the keyboard focus.
QStringList LayoutProblems(QWidget& root);

// A named widget that the layout holds to a fixed or least height, and the height it has now;
// one that may grow from its least height up to a most height is not held.
// Shot fails when one's height differs between the languages, or from the height a widget of
// the same name had in an earlier state of a window of the same kind and size.
struct HeldHeight {
  QWidget* widget;
  QString name;
  int height;
};
std::vector<HeldHeight> HeldHeights(QWidget& root);

// While it lives, Shot also switches the languages through `binder` (whose source takes
// "SelectedLanguage"), for a binder that is not inside the widget shot.
class LanguageSwitch {
 public:
  explicit LanguageSwitch(Binder& binder);
  ~LanguageSwitch();
  LanguageSwitch(const LanguageSwitch&) = delete;
  LanguageSwitch& operator=(const LanguageSwitch&) = delete;

 private:
  Binder* binder_;
};
// Empty when a wrapping label's lines are exactly `line_height` px apart at several widths,
// with at least two lines at the narrowest; else what was measured.
QString LineSpacingProblem(QLabel& label, int line_height);
// A label's text as shown, without the markup of a rich text.
QString ShownText(const QLabel& label);

}  // namespace kova::ui::test

#define KOVA_UI_TEST_JOIN2(a, b) a##b
#define KOVA_UI_TEST_JOIN(a, b) KOVA_UI_TEST_JOIN2(a, b)
#define KOVA_UI_TEST(Class)                                                         \
  [[maybe_unused]] static const int KOVA_UI_TEST_JOIN(kova_ui_test_, __COUNTER__) = \
      ::kova::ui::test::Register([] { return std::make_unique<Class>(); });
