// Test support of the window module: QTest classes register themselves with one runner, and
// each test state can be rendered to a PNG for a person to look at.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QWidget;

namespace kova::ui::test {

int Register(std::function<std::unique_ptr<QObject>()> make);
// Saves `widget` as <KOVA_UI_SHOTS>/<name>.png when the variable names a folder.
void Shot(QWidget& widget, const QString& name);

}  // namespace kova::ui::test

#define KOVA_UI_TEST_JOIN2(a, b) a##b
#define KOVA_UI_TEST_JOIN(a, b) KOVA_UI_TEST_JOIN2(a, b)
#define KOVA_UI_TEST(Class)                                                      \
  [[maybe_unused]] static const int KOVA_UI_TEST_JOIN(kova_ui_test_, __LINE__) = \
      ::kova::ui::test::Register([] { return std::make_unique<Class>(); });
