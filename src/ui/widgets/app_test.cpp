/*
 * Tests App's choice of first window and of when the launcher ends. Hooks fills AppHooks with
 * lambdas that only record into a Seen: builds, first openings and the exit code. Each test drives
 * App through Start and reads back what the hooks saw. Tests that set a preflight wait for
 * PreflightHandled before checking, because the preflight runs behind the updater window and its
 * result only arrives later.
 */
#include "ui/widgets/app.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <future>

#include "base/errors.h"
#include "game/game_branding.h"
#include "texts/sentence.h"
#include "texts/texts.h"
#include "ui/widgets/main_window.h"
#include "ui/widgets/ui_test.h"
#include "ui/widgets/updater_window.h"

namespace kova::ui {
namespace {

using core::PreflightOutcome;
using core::PreflightResult;

// What the start-up hooks saw.
struct Seen {
  // Counts main_factory calls; 0 after the result means the launcher closed without ever building
  // the main window.
  int mains_built = 0;
  int main_opened = 0;
  int updater_opened = 0;
  // Stays empty until shut_down runs; the closing cases expect exactly 0.
  std::optional<int> exit_code;
};

// The lambdas hold `seen` by reference, so it must outlive the App; each test declares it before
// the App, so it is destroyed after it. preflight stays empty, so the main window opens directly
// unless a test sets one.
AppHooks Hooks(Seen& seen) {
  AppHooks hooks;
  hooks.main_factory = [&seen] {
    ++seen.mains_built;
    return std::make_unique<MainWindow>(nullptr);
  };
  hooks.on_main_opened = [&seen](MainWindow&) { ++seen.main_opened; };
  hooks.on_updater_opened = [&seen](UpdaterWindow&) { ++seen.updater_opened; };
  // Replaces the default QCoreApplication::exit, so a closing launcher only records its code and
  // the test's event loop keeps running.
  hooks.shut_down = [&seen](int code) { seen.exit_code = code; };
  return hooks;
}

class AppTest : public QObject {
  Q_OBJECT

 private slots:
  // Without a due preflight no updater window is created at all.
  void OpensTheMainWindowDirectly() {
    Seen seen;
    App app(Hooks(seen));
    app.Start();
    QVERIFY(app.Updater() == nullptr);
    QVERIFY(app.Main() && app.Main()->isVisible());
    app.Main()->hide();
    app.Main()->show();
    // Hiding and showing again is a second opening; on_main_opened still counted once.
    QCOMPARE(seen.main_opened, 1);  // the first opening only
  }

  void OpensNothingWithoutAFactory() {
    Seen seen;
    AppHooks hooks = Hooks(seen);
    // Without a factory nothing opens, even though a preflight is due: the updater window is not
    // made either, checked right after Start.
    hooks.main_factory = nullptr;
    hooks.preflight = [](const CancelToken&, const PreflightReport&) { return PreflightResult{}; };
    App app(std::move(hooks));
    app.Start();
    QVERIFY(app.Main() == nullptr && app.Updater() == nullptr);
  }

  // The preflight's result decides: Cancelled, HandedOver and InstalledElsewhere close the
  // launcher without a main window; every other result, and a preflight that throws, opens it.
  void PreflightDecides_data() {
    // The outcome travels as an int so that -1, which is no PreflightOutcome, can mark the
    // throwing case.
    QTest::addColumn<int>("outcome");  // -1: the preflight throws
    QTest::addColumn<bool>("exits");
    QTest::newRow("up to date") << int(PreflightOutcome::UpToDate) << false;
    QTest::newRow("unreachable") << int(PreflightOutcome::Unreachable) << false;
    QTest::newRow("cancelled") << int(PreflightOutcome::Cancelled) << true;
    QTest::newRow("handed over") << int(PreflightOutcome::HandedOver) << true;
    QTest::newRow("installed elsewhere") << int(PreflightOutcome::InstalledElsewhere) << true;
    QTest::newRow("throws") << -1 << false;
  }
  void PreflightDecides() {
    QFETCH(int, outcome);
    QFETCH(bool, exits);
    Seen seen;
    AppHooks hooks = Hooks(seen);
    hooks.preflight_texts = texts::Texts::ForCode("pl");
    hooks.preflight = [outcome](const CancelToken&, const PreflightReport& report) {
      // Stage 1, 3 of 4 MiB; the window shows bytes divided by 1048576 with one decimal, in Polish
      // with a comma, hence "3,0" and "4,0" below.
      report(1, 3 * 1048576, 4 * 1048576);
      // A throw must not stop the launcher: it becomes a Failed result carrying the exception's
      // type and message, and the main window opens.
      if (outcome < 0) throw IOException("The disk went away.");
      return PreflightResult{PreflightOutcome(outcome), std::nullopt, {}};
    };
    App app(std::move(hooks));
    QSignalSpy handled(&app, &App::PreflightHandled);
    app.Start();
    // Straight after Start only the updater window exists; the main window waits for the result.
    QVERIFY(app.Updater() && app.Main() == nullptr);
    // QSignalSpy::wait runs the event loop for up to 30 s, which lets the result arrive and be
    // acted on.
    QVERIFY(handled.wait(30000));
    QCOMPARE(seen.updater_opened, 1);
    // Every outcome, closing or not, leaves the updater window hidden.
    QVERIFY(!app.Updater()->isVisible());
    // The window showed the report (in its own language) before it closed.
    QCOMPARE(app.Updater()->findChild<QLabel*>(QStringLiteral("UpdaterStatus"))->text(),
             QString::fromStdString(
                 texts::FillPlaceholders(texts::Texts::ForCode("pl")->SELF_UPDATE_DOWNLOADING,
                                         std::array<std::string, 2>{"3,0", "4,0"})));
    if (exits) {
      QCOMPARE(seen.mains_built, 0);
      QCOMPARE(seen.exit_code, std::optional<int>(0));
    } else {
      QCOMPARE(seen.mains_built, 1);
      QVERIFY(app.Main()->isVisible());
      QCOMPARE(seen.main_opened, 1);
      QVERIFY(!seen.exit_code);
    }
    if (outcome < 0) {
      QCOMPARE(app.Result()->outcome, PreflightOutcome::Failed);
      QCOMPARE(app.Result()->message, std::string("IOException: The disk went away."));
    }
  }

  // The updater window's icon is the brand icon the program carries, in every size, as the main
  // window's is.
  void TheUpdaterWindowCarriesTheBrandIcon() {
    Seen seen;
    AppHooks hooks = Hooks(seen);
    // The ICO from the branding must yield all six sizes on the updater window's icon.
    hooks.brand_icon = &game::GameBranding::IconFile;
    hooks.preflight = [](const CancelToken&, const PreflightReport&) {
      return PreflightResult{PreflightOutcome::UpToDate, std::nullopt, {}};
    };
    App app(std::move(hooks));
    QSignalSpy handled(&app, &App::PreflightHandled);
    app.Start();
    QCOMPARE(app.Updater()->windowIcon().availableSizes(),
             (QList<QSize>{{16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {256, 256}}));
    // Waits for the result so the preflight has finished and been handled before the test returns.
    QVERIFY(handled.wait(30000));
  }

  // Closing the updater window while the preflight waits cancels it; the launcher exits with 0
  // and no main window.
  void ClosingTheUpdaterWindowCancels() {
    Seen seen;
    AppHooks hooks = Hooks(seen);
    // Blocks until the token is cancelled; the registration is kept in r for the whole wait, and
    // the promise is set from the cancel callback.
    hooks.preflight = [](const CancelToken& token, const PreflightReport&) {
      std::promise<void> cancelled;
      CancelRegistration r = token.OnCancel([&] { cancelled.set_value(); });
      cancelled.get_future().wait();
      return PreflightResult{PreflightOutcome::Cancelled, std::nullopt, "closed"};
    };
    App app(std::move(hooks));
    QSignalSpy handled(&app, &App::PreflightHandled);
    app.Start();
    test::Shot(*app.Updater(), QStringLiteral("app-updater"));
    // The close button is the cancellation: it must produce a Cancelled result, no main window and
    // exit code 0.
    QTest::mouseClick(app.Updater()->findChild<QPushButton*>(QStringLiteral("UpdaterCloseButton")),
                      Qt::LeftButton);
    QVERIFY(handled.wait(30000));
    QCOMPARE(app.Result()->outcome, PreflightOutcome::Cancelled);
    QCOMPARE(seen.mains_built, 0);
    QCOMPARE(seen.exit_code, std::optional<int>(0));
  }
};

}  // namespace
}  // namespace kova::ui

KOVA_UI_TEST(kova::ui::AppTest)
#include "app_test.moc"
