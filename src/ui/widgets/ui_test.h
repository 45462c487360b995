// Test support of the window module: QTest classes register themselves with one runner, and
// each test state can be rendered to a PNG for a person to look at.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLabel;
class QWidget;

namespace kova::ui::test {

int Register(std::function<std::unique_ptr<QObject>()> make);
// Saves `widget` as <KOVA_UI_SHOTS>/<name>.png when the variable names a folder.
void Shot(QWidget& widget, const QString& name);
// Empty when a wrapping label's lines are exactly `line_height` px apart at several widths,
// with at least two lines at the narrowest; else what was measured.
QString LineSpacingProblem(QLabel& label, int line_height);
// A label's text as shown, without the markup of a rich text.
QString ShownText(const QLabel& label);

}  // namespace kova::ui::test

#define KOVA_UI_TEST_JOIN2(a, b) a##b
#define KOVA_UI_TEST_JOIN(a, b) KOVA_UI_TEST_JOIN2(a, b)
#define KOVA_UI_TEST(Class)                                                      \
  [[maybe_unused]] static const int KOVA_UI_TEST_JOIN(kova_ui_test_, __LINE__) = \
      ::kova::ui::test::Register([] { return std::make_unique<Class>(); });
