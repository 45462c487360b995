#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <string>
#include <vector>

#include "ui/widgets/geometry_log.h"
#include "ui/widgets/ui_test.h"

namespace kova::ui {
namespace {

class GeometryLogTest : public QObject {
  Q_OBJECT

 private slots:
  // A watched control's place in the window is written when it first shows and again only when
  // it moves or hides; a language list's rows are written each by its code.
  void WritesWhereTheControlsAreAsTheyMove() {
    QWidget window;
    window.setFixedSize(400, 300);
    auto* holder = new QWidget(&window);
    holder->setGeometry(20, 30, 300, 200);
    auto* go = new QPushButton(QStringLiteral("Continue"), holder);
    go->setObjectName(QStringLiteral("LanguageContinueButton"));
    go->setGeometry(10, 100, 120, 36);
    auto* list = new QListWidget(&window);
    list->setObjectName(QStringLiteral("LanguageList"));
    list->setGeometry(200, 0, 150, 100);
    auto* row = new QListWidgetItem(QStringLiteral("Ελληνικά"), list);
    row->setData(Qt::UserRole, QStringLiteral("el"));
    std::vector<std::string> lines;
    GeometryLog log(window, [&lines](const std::string& line) { lines.push_back(line); });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    log.Report();
    const QRect item = list->visualItemRect(row);
    const QPoint item_at = list->viewport()->mapTo(&window, item.topLeft());
    const std::string row_line = QStringLiteral("LanguageRow:el %1,%2 %3x%4")
                                     .arg(item_at.x())
                                     .arg(item_at.y())
                                     .arg(item.width())
                                     .arg(item.height())
                                     .toStdString();
    QVERIFY(std::find(lines.begin(), lines.end(), "LanguageContinueButton 30,130 120x36") !=
            lines.end());
    QVERIFY(std::find(lines.begin(), lines.end(), "PlayButton hidden") != lines.end());
    QVERIFY(std::find(lines.begin(), lines.end(), row_line) != lines.end());
    lines.clear();
    log.Report();
    QVERIFY(lines.empty());
    holder->move(40, 30);
    QCoreApplication::processEvents();
    QCOMPARE(lines, std::vector<std::string>{"LanguageContinueButton 50,130 120x36"});
    lines.clear();
    go->hide();
    QCoreApplication::processEvents();
    QCOMPARE(lines, std::vector<std::string>{"LanguageContinueButton hidden"});
  }
};

}  // namespace
}  // namespace kova::ui

KOVA_UI_TEST(kova::ui::GeometryLogTest)
#include "geometry_log_test.moc"
