/*
 * Tests the self-updater window: the elements it builds, how scripted reports of stage, bytes done
 * and bytes total move its progress bar and status line, how a report made on another thread waits
 * for the UI thread's queue, when the player's close cancels, and how the language given at
 * construction sets the title's text and font. Each test builds its own window from a Texts and
 * finds its parts by object name. Apply is called where a test wants a report applied at once;
 * Report is called where it must go through the window's own path.
 */
#include "ui/widgets/updater_window.h"

#include <QtTest/qtestspontaneevent.h>

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <thread>
#include <vector>

#include "texts/texts.h"
#include "ui/widgets/ui_test.h"

namespace kova::ui {
namespace {

// One MiB in bytes; sizes built from it read as whole megabytes in the status, so 50 * kMiB of 100
// * kMiB reads "50.0 of 100.0 MB".
constexpr std::int64_t kMiB = 1048576;

// One scripted report (stage, bytes done, bytes total) and the bar value and status text the
// window must show after it.
struct Step {
  int stage;
  std::int64_t done, total;
  int value;       // -1: indeterminate
  QString status;  // what the status line then reads
};

class UpdaterWindowTest : public QObject {
  Q_OBJECT

  static QProgressBar* Bar(UpdaterWindow& w) {
    return w.findChild<QProgressBar*>(QStringLiteral("UpdaterProgress"));
  }
  static QString Status(UpdaterWindow& w) {
    return w.findChild<QLabel*>(QStringLiteral("UpdaterStatus"))->text();
  }
  // A close the platform sends (Alt+F4, the taskbar), not one the program makes.
  static void PlatformClose(QWidget& w) {
    QCloseEvent close;
    // Marking the event spontaneous makes it look like the platform's close rather than a call to
    // close(); it goes to the QWindow handle as the platform's own would.
    QSpontaneKeyEvent::setSpontaneous(&close);
    QCoreApplication::sendEvent(w.windowHandle(), &close);
  }
  // A maximum of 0 is Qt's busy bar, read as -1 so it compares with Step::value.
  static int Value(UpdaterWindow& w) { return Bar(w)->maximum() == 0 ? -1 : Bar(w)->value(); }

 private slots:
  void BuildsItsElements() {
    UpdaterWindow w(texts::Texts::English());
    w.show();
    QCOMPARE(w.windowTitle(), QStringLiteral("Telvora"));
    QCOMPARE(w.width(), 420);
    // Centred on the screen.
    const QPoint centre = w.screen()->availableGeometry().center();
    QVERIFY(std::abs(w.geometry().center().x() - centre.x()) <= 1);
    QVERIFY(std::abs(w.geometry().center().y() - centre.y()) <= 1);
    QVERIFY(w.height() >= 210);
    QVERIFY(w.windowFlags() & Qt::FramelessWindowHint);
    auto* title = w.findChild<QLabel*>(QStringLiteral("UpdaterTitle"));
    QCOMPARE(title->text(), QStringLiteral("Updating the launcher"));
    QCOMPARE(title->font().family(), QStringLiteral("Archivo"));
    QCOMPARE(title->font().pixelSize(), 16);
    QCOMPARE(Status(w), QStringLiteral("Looking for a newer launcher..."));
    QCOMPARE(Value(w), -1);
    QCOMPARE(Bar(w)->height(), 6);
    auto* close = w.findChild<QPushButton*>(QStringLiteral("UpdaterCloseButton"));
    QCOMPARE(close->toolTip(), QStringLiteral("Close"));
    QCOMPARE(close->accessibleName(), QStringLiteral("Close"));
    QCOMPARE(
        w.Shows(),
        std::string("title=\"Updating the launcher\" status=\"Looking for a newer launcher...\""));
    test::Shot(w, QStringLiteral("updater-looking"));
  }

  // A scripted self-update: each report, then what the bar and the status show.
  void FollowsTheReports() {
    const QString looking = QStringLiteral("Looking for a newer launcher...");
    const QString starting = QStringLiteral("Starting the new version...");
    const QString half = QStringLiteral("Downloading: 50.0 of 100.0 MB");
    // Traced: step 3 reports 40 MiB after 50, so the bar stays at 50 and the status stays at half;
    // step 6 reports download progress after stage 2, and the bar stays busy with the starting
    // text.
    const std::vector<Step> steps = {
        {0, 0, 0, -1, looking},
        {1, 5 * kMiB, 0, -1, looking},  // no total yet: indeterminate, status kept
        {1, 50 * kMiB, 100 * kMiB, 50, half},
        {1, 40 * kMiB, 100 * kMiB, 50, half},  // never back
        {1, 100 * kMiB, 100 * kMiB, 100, QStringLiteral("Downloading: 100.0 of 100.0 MB")},
        {2, 0, 0, -1, starting},
        {1, 99 * kMiB, 100 * kMiB, -1, starting},  // ignored after applying
        {0, 0, 0, -1, starting},
        {3, 0, 0, -1, starting},
        {7, 0, 0, -1, looking},  // an unknown stage reads as asking
    };
    UpdaterWindow w(texts::Texts::English());
    w.show();
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const Step& s = steps[i];
      w.Report(s.stage, s.done, s.total);
      QVERIFY2(Value(w) == s.value, qPrintable(QStringLiteral("step %1: %2").arg(i).arg(Value(w))));
      QVERIFY2(Status(w) == s.status,
               qPrintable(QStringLiteral("step %1: %2").arg(i).arg(Status(w))));
      // While the new version starts a close does nothing, and the button shows it.
      const bool starting_now = i >= 5 && i <= 7;
      QVERIFY2(w.findChild<QPushButton*>(QStringLiteral("UpdaterCloseButton"))->isEnabled() !=
                   starting_now,
               qPrintable(QStringLiteral("step %1").arg(i)));
      if (i == 2) test::Shot(w, QStringLiteral("updater-downloading"));
      if (i == 5) test::Shot(w, QStringLiteral("updater-starting"));
    }
  }

  // More bytes than the total: 100 percent, and the bytes shown are held to the total.
  void HoldsToTheTotal() {
    UpdaterWindow w(texts::Texts::English());
    // 120 MiB of a 100 MiB total gives a full bar, and the bytes shown are clamped to 100.0, not
    // 120.0.
    w.Apply(1, 120 * kMiB, 100 * kMiB);
    QCOMPARE(Value(w), 100);
    QCOMPARE(Status(w), QStringLiteral("Downloading: 100.0 of 100.0 MB"));
  }

  // Reports from another thread arrive through the UI thread's queue.
  void ReportsFromAnotherThreadArePosted() {
    UpdaterWindow w(texts::Texts::English());
    std::thread worker([&] { w.Report(1, 25 * kMiB, 100 * kMiB); });
    // The join makes sure the report has already been made before the check, so a bar that is
    // still busy means the report was queued, not applied on the worker.
    worker.join();
    QCOMPARE(Value(w), -1);  // not applied on the worker
    // This delivers the queued report on the test's thread; only now does 25 of 100 MiB give 25.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(Value(w), 25);
    QCOMPARE(Status(w), QStringLiteral("Downloading: 25.0 of 100.0 MB"));
  }

  // The player's close (button or platform) cancels except while applying; the window stays.
  void PlayerCloseCancels_data() {
    QTest::addColumn<int>("stage");
    QTest::addColumn<bool>("platform");
    QTest::addColumn<bool>("cancelled");
    for (bool platform : {false, true}) {
      const char* how = platform ? "platform close" : "close button";
      QTest::addRow("%s, asking", how) << 0 << platform << true;
      QTest::addRow("%s, downloading", how) << 1 << platform << true;
      // Stage 2 is the only stage whose close does not cancel, whether it comes from the button or
      // from the platform.
      QTest::addRow("%s, applying", how) << 2 << platform << false;
      QTest::addRow("%s, waiting", how) << 3 << platform << true;
    }
  }
  void PlayerCloseCancels() {
    QFETCH(int, stage);
    QFETCH(bool, platform);
    QFETCH(bool, cancelled);
    UpdaterWindow w(texts::Texts::English());
    w.show();
    // The window must be exposed so that it has a windowHandle for PlatformClose and so that the
    // mouse click reaches the button.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Done 1 of total 2 only puts the window in the given stage; the byte counts are not checked.
    w.Apply(stage, 1, 2);
    if (platform) {
      PlatformClose(w);
    } else {
      QTest::mouseClick(w.findChild<QPushButton*>(QStringLiteral("UpdaterCloseButton")),
                        Qt::LeftButton);
    }
    QCOMPARE(w.Cancellation().IsCancelled(), cancelled);
    QVERIFY(w.isVisible());
  }

  void ApplicationCloseGoesThrough() {
    UpdaterWindow w(texts::Texts::English());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.Apply(2, 0, 0);
    // With closing allowed, the platform's close hides the window even in stage 2, and the
    // cancellation stays unset.
    w.SetAllowClose(true);
    PlatformClose(w);
    QVERIFY(!w.isVisible());
    QVERIFY(!w.Cancellation().IsCancelled());
  }

  // The language is the one given at the start: Greek and Cyrillic titles in Alegreya.
  void TakesItsLanguageOnce_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("family");
    for (const texts::Texts* t : texts::Texts::All()) {
      const std::string code(t->CODE);
      // Greek, Russian and Ukrainian titles expect Alegreya; every other language expects Archivo.
      const bool alegreya = code == "el" || code == "ru" || code == "uk";
      QTest::newRow(code.c_str()) << QString::fromStdString(code)
                                  << QString(alegreya ? "Alegreya" : "Archivo");
    }
  }
  void TakesItsLanguageOnce() {
    QFETCH(QString, code);
    QFETCH(QString, family);
    const texts::Texts& t = *texts::Texts::ForCode(code.toStdString());
    UpdaterWindow w(t);
    w.show();
    auto* title = w.findChild<QLabel*>(QStringLiteral("UpdaterTitle"));
    QCOMPARE(title->font().family(), family);
    QCOMPARE(title->text().toStdString(), std::string(t.SELF_UPDATE_TITLE));
    w.Report(1, 50 * kMiB, 100 * kMiB);
    const std::string half = t.Megabytes(50.0);
    // Only the formatted megabytes are looked for, because the wording around them differs by
    // language.
    QVERIFY(Status(w).toStdString().find(half) != std::string::npos);
    test::Shot(w, QStringLiteral("updater-downloading-") + code);
  }
};

}  // namespace
}  // namespace kova::ui

KOVA_UI_TEST(kova::ui::UpdaterWindowTest)
#include "updater_window_test.moc"
