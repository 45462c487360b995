#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ui/widgets/geometry_log.h"
#include "ui/widgets/ui_test.h"

namespace kova::ui {
namespace {

// Runs the event loop until the thread is about to wait for more events (`then` runs first, in
// the loop), or until `done` holds after a line; false when neither comes within a minute.
bool RunUntil(const std::function<bool()>& done, const std::function<void()>& then = {}) {
  QEventLoop loop;
  bool reached = false;
  auto check = [&] {
    if (!reached && (!done || done())) {
      reached = true;
      loop.quit();
    }
  };
  // Connected after the log's own, so that the log has had its turn when this one runs.
  QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                   &loop, check);
  QTimer::singleShot(60000, &loop, &QEventLoop::quit);
  if (then) QTimer::singleShot(0, &loop, then);
  loop.exec();
  return reached;
}

int Count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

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
    go->setFocusPolicy(Qt::NoFocus);  // no focus lines among the places
    auto* list = new QListWidget(&window);
    list->setObjectName(QStringLiteral("LanguageList"));
    list->setGeometry(200, 0, 150, 100);
    list->setFocusPolicy(Qt::NoFocus);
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

  // "painted" follows lines only once the window has painted after them and the thread has
  // nothing left to do: a picture taken then shows what they say, also a focus moved by typing.
  void SaysPaintedOnceTheWindowShowsWhatItWrote() {
    QWidget window;
    window.setFixedSize(300, 200);
    auto* play = new QPushButton(QStringLiteral("Play"), &window);
    play->setObjectName(QStringLiteral("PlayButton"));
    play->setGeometry(10, 10, 100, 36);
    play->setFocusPolicy(Qt::NoFocus);
    auto* name = new QLineEdit(&window);
    name->setObjectName(QStringLiteral("NewAccountName"));
    name->setGeometry(10, 60, 150, 30);
    auto* password = new QLineEdit(&window);
    password->setObjectName(QStringLiteral("NewAccountPassword"));
    password->setGeometry(10, 100, 150, 30);
    std::vector<std::string> lines;
    GeometryLog log(window, [&lines](const std::string& line) { lines.push_back(line); });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The places written as the window shows are all drawn by its first paint.
    auto said = [&lines] { return !lines.empty() && lines.back() == "painted"; };
    QVERIFY(RunUntil(said));
    QCOMPARE(Count(lines, "painted"), 1);
    QCOMPARE(Count(lines, "PlayButton 10,10 100x36"), 1);

    // A paint with nothing new to show says nothing.
    lines.clear();
    QVERIFY(RunUntil({}, [&window] { window.repaint(); }));
    QVERIFY(lines.empty());

    // A change written while the window does not paint waits for the paint.
    window.setUpdatesEnabled(false);
    QVERIFY(RunUntil([&lines] { return !lines.empty(); }, [play] { play->hide(); }));
    QVERIFY(RunUntil({}));
    QCOMPARE(lines, std::vector<std::string>{"PlayButton hidden"});
    window.setUpdatesEnabled(true);
    QVERIFY(RunUntil(said));
    QCOMPARE(lines, (std::vector<std::string>{"PlayButton hidden", "painted"}));

    lines.clear();
    QVERIFY(RunUntil(said, [password] { password->setFocus(); }));
    QCOMPARE(lines, (std::vector<std::string>{"focus NewAccountPassword", "painted"}));
  }
};

}  // namespace
}  // namespace kova::ui

KOVA_UI_TEST(kova::ui::GeometryLogTest)
#include "geometry_log_test.moc"
