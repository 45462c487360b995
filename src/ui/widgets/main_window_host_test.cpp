// The main window as the view model's host: the first opening, the fit to the screen, the
// closing rules while a game runs, hiding and coming back, the drag, the folder picker and the
// few handlers that bindings cannot express.
#include <QEventLoop>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/path_text.h"
#include "game/game_branding.h"
#include "texts/texts.h"
#include "testkit/ui/binding_test_support.h"
#include "ui/widgets/main_window.h"
#include "ui/widgets/ui_test.h"
#include "ui/widgets/window_style.h"

namespace kova::ui {
namespace {

using test::FakeSource;
using test::Ready;

// The view model's side of the host, recorded.
class FakeModel : public WindowModel {
 public:
  // The window hands itself to the model here through Attach in its constructor, so the tests can
  // compare this pointer with the window's address.
  core::IWindowHost* host = nullptr;
  // Reads the native handle the window gives out: 0 before the first show, the same value as
  // WindowHandle afterwards.
  HandleProvider handle;
  bool playing = false;
  bool exit_with_game = false;
  int first_checks = 0;
  int closes = 0;
  // One entry per WaitForSelfUpdate call; a quiet end after the game is expected to add exactly
  // one two-second wait.
  std::vector<std::chrono::milliseconds> waits;
  std::vector<std::filesystem::path> folders;
  std::vector<texts::Sentence> notices;
  // Each line is stored as "category: text", the form kGone and kQuietEnd are written in.
  std::vector<std::string> log;
  std::vector<std::uint8_t> icon;

  void Attach(core::IWindowHost* h, HandleProvider p) override {
    host = h;
    handle = std::move(p);
  }
  bool Playing() const override { return playing; }
  bool ExitWithGame() const override { return exit_with_game; }
  // Counts first checks; the window must start exactly one, at its first show.
  void StartFirstCheck() override { ++first_checks; }
  void Close() override { ++closes; }
  void WaitForSelfUpdate(std::chrono::milliseconds wait) override { waits.push_back(wait); }
  void SetClientFolder(const std::filesystem::path& folder) override { folders.push_back(folder); }
  void AddNotice(texts::Sentence notice) override { notices.push_back(std::move(notice)); }
  void Log(std::string_view category, std::string_view text) override {
    log.push_back(std::string(category) + ": " + std::string(text));
  }
  // Empty bytes stand for a program that carries no brand icon. The throw makes SetBrandIcon keep
  // the platform's default icon, as WindowIconComesFromTheBrandIcon checks with a second model.
  std::vector<std::uint8_t> BrandIcon() override {
    if (icon.empty()) throw InvalidOperationException("no brand icon");
    return icon;
  }
};

// The single line expected when the window hides while the game runs. A second close request
// before the first has run must not add it again.
const std::string kGone =
    "window: gone: the game runs; the heartbeat, the kill switch, the Option.ini watch and the "
    "login check go on";
const std::string kQuietEnd =
    "window: closed as the game closed with nothing to say; the launcher exits";

// The Shows() text for the play button under the Ready() source's texts: the English PLAY
// sentence, quoted after Play=.
const QString kPlay = QStringLiteral("Play=\"%1\"")
                          .arg(QString::fromUtf8(texts::Texts::English().PLAY.data(),
                                                 texts::Texts::English().PLAY.size()));

// Runs what the window posted to its own queue.
void RunPosted() { QCoreApplication::processEvents(); }

class MainWindowHostTest : public QObject {
  Q_OBJECT

 private slots:
  // Attach runs before any native window exists. The first check starts at the first show. A
  // GoAway followed by ComeBack shows the window again but must not start a second check.
  void HooksUpAndChecksOnTheFirstOpeningOnly() {
    FakeSource s = Ready();
    FakeModel m;
    MainWindow w(&s, &m);
    QCOMPARE(m.host, static_cast<core::IWindowHost*>(&w));
    QCOMPARE(m.handle(), std::uintptr_t{0});  // no platform window yet
    QCOMPARE(m.first_checks, 0);
    w.show();
    QCOMPARE(m.first_checks, 1);
    QVERIFY(m.handle() != 0);
    QCOMPARE(m.handle(), w.WindowHandle());
    w.GoAway();
    w.ComeBack();
    QCOMPARE(m.first_checks, 1);
  }

  void FitsIntoSmallWorkingAreas_data() {
    QTest::addColumn<QRect>("area");
    QTest::addColumn<double>("scaling");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("logged");
    QTest::newRow("full hd") << QRect(0, 0, 1920, 1080) << 1.0 << QSize(1120, 680) << QString();
    // Both sides are at least the design size, so the factor stays capped at 1, the size is 1120
    // by 680 and nothing is logged.
    QTest::newRow("both above") << QRect(0, 0, 1366, 728) << 1.0 << QSize(1120, 680) << QString();
    // The height limits here: 600 / 680 = 0.882 against 1280 / 1120 = 1.14. The window becomes
    // 1120 × 0.882 = 988 by 600, and the factor is logged to two places.
    QTest::newRow("short") << QRect(0, 0, 1280, 600) << 1.0 << QSize(988, 600)
                           << QStringLiteral("0.88");
    // At 125% the same area is 1024 by 480 logical pixels. 480 / 680 = 0.706, which gives 790 by
    // 480 and the logged 0.71.
    QTest::newRow("short at 125%")
        << QRect(0, 0, 1280, 600) << 1.25 << QSize(790, 480) << QStringLiteral("0.71");
    // A scaling of 0 is taken as 1, giving the same numbers as the plain short row.
    QTest::newRow("no scaling known")
        << QRect(0, 0, 1280, 600) << 0.0 << QSize(988, 600) << QStringLiteral("0.88");
  }
  void FitsIntoSmallWorkingAreas() {
    QFETCH(QRect, area);
    QFETCH(double, scaling);
    QFETCH(QSize, size);
    QFETCH(QString, logged);
    FakeSource s = Ready();
    FakeModel m;
    MainWindow w(&s, &m);
    w.show();
    // Drops anything logged before the fit, so only FitTo's own line is compared.
    m.log.clear();
    w.FitTo(area, scaling);
    QCOMPARE(w.size(), size);
    if (logged.isEmpty()) {
      QCOMPARE(w.Scale(), 1.0);
      QVERIFY(m.log.empty());
      return;
    }
    QVERIFY(w.Scale() < 1);
    QCOMPARE(m.log, std::vector<std::string>{"window: fitted to the screen's working area at " +
                                             logged.toStdString()});
    // The content keeps its design size inside, drawn smaller.
    QCOMPARE(w.Content().size(), QSize(1120, 680));
    // Named elements are still found, and the play label still says what it shows.
    QCOMPARE(w.Shows(), kPlay);
    test::Shot(w, QStringLiteral("main-fitted-") + logged);
  }

  void FittedWindowIsCentredInTheWorkingArea() {
    FakeSource s = Ready();
    MainWindow w(&s);
    w.show();
    w.FitTo(QRect(100, 40, 1280, 600), 1);
    // The fitted width is 988, so centring leaves (1280 - 988) / 2 = 146 on the left. The height
    // fills the area, so the top stays at the area's own top.
    QCOMPARE(w.pos(), QPoint(100 + 146, 40));
    // A screen the window fits on: centred at its design size.
    MainWindow big(&s);
    big.show();
    big.FitTo(QRect(0, 0, 1920, 1040), 1);
    QCOMPARE(big.pos(), QPoint((1920 - 1120) / 2, (1040 - 680) / 2));
    QCOMPARE(big.size(), QSize(1120, 680));
    // A side that is zero or negative yields a factor of 1, never a shrink.
    QCOMPARE(MainWindow::FitScale(0, 600), 1.0);
    QCOMPARE(MainWindow::FitScale(1280, -1), 1.0);
  }

  void CloseButtonWhilePlayingHidesInstead() {
    FakeSource s = Ready();
    FakeModel m;
    MainWindow w(&s, &m);
    w.show();
    m.playing = true;
    auto* close = w.findChild<QPushButton*>(QStringLiteral("CloseButton"));
    QTest::mouseClick(close, Qt::LeftButton);
    QTest::mouseClick(close, Qt::LeftButton);  // a second request before the first has run
    // Nothing happens before the close request in hand has finished.
    QVERIFY(w.isVisible());
    // The first click only marks a go-away as pending and posts it, so the window stays visible
    // until the posted step runs.
    QVERIFY(w.GoAwayPending());
    RunPosted();
    QVERIFY(!w.isVisible());
    QVERIFY(w.HiddenWhilePlaying());
    QVERIFY(!w.GoAwayPending());
    // Exactly one kGone line: the second click, arriving while one was pending, posted nothing
    // more.
    QCOMPARE(m.log, std::vector<std::string>{kGone});
    // Hiding is not closing, so the model's Close never runs.
    QCOMPARE(m.closes, 0);
    test::Shot(w, QStringLiteral("main-gone"));
    w.ComeBack();
    QVERIFY(w.isVisible());
    QVERIFY(!w.HiddenWhilePlaying());
    QCOMPARE(m.log.back(), std::string("window: back"));
  }

  // The player's own close (Alt+F4, the taskbar) comes from the platform.
  void PlayersCloseWhilePlayingIsCancelledAndHides() {
    FakeSource s = Ready();
    FakeModel m;
    MainWindow w(&s, &m);
    w.show();
    m.playing = true;
    // The platform's close request is refused (close() returns false) while the game runs, and the
    // hiding is posted just as for the close button.
    QVERIFY(!w.windowHandle()->close());
    QVERIFY(w.isVisible());
    RunPosted();
    QVERIFY(!w.isVisible());
    QVERIFY(w.HiddenWhilePlaying());
    QCOMPARE(m.log, std::vector<std::string>{kGone});
    QCOMPARE(m.closes, 0);
  }

  // The deferred go-away reads the phase again when it runs.
  void GameEndingBeforeTheGoAwayRuns_data() {
    QTest::addColumn<bool>("quietly");
    QTest::newRow("quietly: the launcher exits") << true;
    QTest::newRow("with a message: the window stays") << false;
  }
  void GameEndingBeforeTheGoAwayRuns() {
    QFETCH(bool, quietly);
    FakeSource s = Ready();
    FakeModel m;
    MainWindow w(&s, &m);
    w.show();
    m.playing = true;
    // The click posts the go-away while the game runs. The game then ends before the posted step
    // runs, so that step must read Playing and ExitWithGame again.
    w.OnCloseClick();
    m.playing = false;
    m.exit_with_game = quietly;
    RunPosted();
    QCOMPARE(w.isVisible(), !quietly);
    QCOMPARE(w.ExitNow(), quietly);
    // A quiet end sets exit, closes the model once and adds one two-second self-update wait. An
    // end with a message leaves the window shown and logs nothing.
    QCOMPARE(m.closes, quietly ? 1 : 0);
    if (quietly) {
      QCOMPARE(m.log, std::vector<std::string>{kQuietEnd});
      QCOMPARE(m.waits, std::vector<std::chrono::milliseconds>{std::chrono::seconds(2)});
    } else {
      QVERIFY(m.log.empty());
    }
  }

  // The window went away while the game ran; the game's quiet end closes it, which ends the
  // application's event loop although no window is visible any more.
  void QuietEndAfterGoingAwayEndsTheEventLoop() {
    FakeSource s = Ready();
    FakeModel m;
    MainWindow w(&s, &m);
    w.show();
    m.playing = true;
    w.GoAway();
    QVERIFY(!w.isVisible());
    m.playing = false;
    QEventLoop loop;
    // Posted so that the close runs inside the loop below. Close with exit set must end the loop
    // with 0, although the window is already hidden.
    QTimer::singleShot(0, &w, [&w] {
      w.SetExitNow(true);
      w.Close();
    });
    // Only a failure waits this long: the loop then ends with 1 instead of hanging.
    QTimer::singleShot(60000, &loop, [&loop] { loop.exit(1); });
    QCOMPARE(loop.exec(), 0);
    QCOMPARE(m.closes, 1);
  }

  // A real close: the model's Close runs, and the self-update wait only once exit is set.
  void CloseRulesOutsidePlay_data() {
    QTest::addColumn<bool>("playing");
    QTest::addColumn<bool>("exit_now");
    QTest::addColumn<bool>("waits");
    QTest::newRow("ready") << false << false << false;
    // A set exit wins over the hiding rule: the close button closes even though the game runs.
    QTest::newRow("exit set while playing") << true << true << true;
    QTest::newRow("exit set when ready") << false << true << true;
  }
  void CloseRulesOutsidePlay() {
    QFETCH(bool, playing);
    QFETCH(bool, exit_now);
    QFETCH(bool, waits);
    FakeSource s = Ready();
    FakeModel m;
    MainWindow w(&s, &m);
    w.show();
    m.playing = playing;
    w.SetExitNow(exit_now);
    // The close happens at once, not posted. The window is hidden, the model closed once, and a
    // self-update wait is added only when exit was set.
    QTest::mouseClick(w.findChild<QPushButton*>(QStringLiteral("CloseButton")), Qt::LeftButton);
    QVERIFY(!w.isVisible());
    QVERIFY(!w.GoAwayPending());
    QCOMPARE(m.closes, 1);
    QCOMPARE(m.waits.size(), std::size_t{waits ? 1u : 0u});
    RunPosted();
    QVERIFY(m.log.empty());
  }

  void TheProgramsCloseWhilePlayingCloses() {
    FakeSource s = Ready();
    FakeModel m;
    MainWindow w(&s, &m);
    w.show();
    m.playing = true;
    // The program's own close skips the playing rule that turns a player's close into hiding.
    w.Close();
    QVERIFY(!w.isVisible());
    QCOMPARE(m.closes, 1);
  }

  void ComeBackRestoresAMinimisedWindow() {
    FakeSource s = Ready();
    FakeModel m;
    MainWindow w(&s, &m);
    w.show();
    QTest::mouseClick(w.findChild<QPushButton*>(QStringLiteral("MinimizeButton")), Qt::LeftButton);
    QVERIFY(w.isMinimized());
    // ComeBack restores a minimised window too, not only a hidden one.
    w.ComeBack();
    QVERIFY(!w.isMinimized());
    QVERIFY(w.isVisible());
  }

  // Only the primary button's press on the bar itself moves the window.
  void DragsFromTheBarWithTheLeftButton_data() {
    QTest::addColumn<QString>("element");
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("drags");
    // The brand text on the bar counts as the bar. Buttons on the bar, such as the website link
    // and close, keep their presses and start no drag.
    QTest::newRow("left on the bar") << "DragRegion" << int(Qt::LeftButton) << true;
    QTest::newRow("left on the brand") << "BrandText" << int(Qt::LeftButton) << true;
    QTest::newRow("right on the bar") << "DragRegion" << int(Qt::RightButton) << false;
    QTest::newRow("left on a link") << "WebsiteButton" << int(Qt::LeftButton) << false;
    QTest::newRow("left on close") << "CloseButton" << int(Qt::LeftButton) << false;
  }
  void DragsFromTheBarWithTheLeftButton() {
    QFETCH(QString, element);
    QFETCH(int, button);
    QFETCH(bool, drags);
    FakeSource s = Ready();
    MainWindow w(&s);
    w.show();
    QSignalSpy drag(&w, &MainWindow::DragStarted);
    auto* target = w.findChild<QWidget*>(element);
    // The middle of the bar is empty: a press there reaches the region itself.
    const QPoint at = element == "DragRegion" ? QPoint(target->width() / 2, target->height() / 2)
                                              : target->rect().center();
    QTest::mousePress(target, static_cast<Qt::MouseButton>(button), {}, at);
    QTest::mouseRelease(target, static_cast<Qt::MouseButton>(button), {}, at);
    QCOMPARE(drag.count(), drags ? 1 : 0);
  }

  void FolderPickerHandsOverALocalFolder_data() {
    QTest::addColumn<QUrl>("picked");
    QTest::addColumn<bool>("handed");
    // A local path with a non-ASCII letter: the folder handed over must keep the ä through the
    // UTF-8 path conversion.
    QTest::newRow("a local folder") << QUrl::fromLocalFile(QStringLiteral("/home/p/Gäme")) << true;
    // Neither an empty address nor a web address is handed over, and neither raises a notice.
    QTest::newRow("nothing picked") << QUrl() << false;
    QTest::newRow("not a local folder")
        << QUrl(QStringLiteral("https://example.org/share")) << false;
  }
  void FolderPickerHandsOverALocalFolder() {
    QFETCH(QUrl, picked);
    QFETCH(bool, handed);
    FakeSource s = Ready();
    // Polish texts, so the picker's title is checked against that language's GAME_FOLDER rather
    // than the English one.
    s.language = texts::Texts::ForCode("pl");
    FakeModel m;
    MainWindow w(&s, &m);
    // Set after construction: the start folder is read from the source when the button is handled,
    // not when the window is built.
    s.members["ClientFolder"] = QStringLiteral("/home/p/Telvora");
    QString title;
    QUrl start;
    w.SetFolderPicker([&](QWidget& parent, const QString& t, const QUrl& from) {
      title = t;
      start = from;
      return picked;
    });
    w.OnChangeFolder();
    QCOMPARE(title, QString::fromUtf8(texts::Texts::ForCode("pl")->GAME_FOLDER.data(),
                                      texts::Texts::ForCode("pl")->GAME_FOLDER.size()));
    // It opens in the current game folder.
    QCOMPARE(start, QUrl::fromLocalFile(QStringLiteral("/home/p/Telvora")));
    if (handed) {
      QCOMPARE(m.folders, std::vector<std::filesystem::path>{PathFromUtf8("/home/p/Gäme")});
    } else {
      QVERIFY(m.folders.empty());
    }
    // The picker returned normally in every row, so no notice is added.
    QVERIFY(m.notices.empty());
  }

  void FailingFolderPickerBecomesANotice() {
    FakeSource s = Ready();
    FakeModel m;
    MainWindow w(&s, &m);
    w.SetFolderPicker([](QWidget&, const QString&, const QUrl&) -> QUrl {
      // The picker's exception is caught and becomes exactly one notice whose text carries the
      // exception's message; no folder is handed over.
      throw IOException("no portal answered");
    });
    w.OnChangeFolder();
    QVERIFY(m.folders.empty());
    QCOMPARE(m.notices.size(), std::size_t{1});
    const std::string shown = m.notices[0](texts::Texts::English());
    QVERIFY2(shown.find("no portal answered") != std::string::npos, shown.c_str());
  }

  void CheckEveryFileClosesTheDialog() {
    FakeSource s = Ready();
    MainWindow w(&s);
    // This works without a model: the handler only executes the dialog-closing command on the
    // source.
    w.OnCheckEveryFile();
    QCOMPARE(s.executed, std::vector<std::string>{"CloseDialogCommand"});
  }

  void ShowsWhatThePlayerSees() {
    FakeSource s = Ready();
    MainWindow w(&s);
    QCOMPARE(w.Shows(), kPlay);
    // The picker's and the TPM screen's titles count only while their screen shows.
    auto* picker = w.findChild<QWidget*>(QStringLiteral("LanguagePicker"));
    auto* tpm = w.findChild<QWidget*>(QStringLiteral("TpmSetup"));
    // The labels are created only when the built tree lacks them, and the expected titles are then
    // read back from whichever label exists.
    if (!w.findChild<QLabel*>(QStringLiteral("ChooseLanguageText"))) {
      (new QLabel(QStringLiteral("Choose your language"), picker))
          ->setObjectName(QStringLiteral("ChooseLanguageText"));
    }
    if (!w.findChild<QLabel*>(QStringLiteral("TpmSetupTitle"))) {
      (new QLabel(QStringLiteral("One more step"), tpm))
          ->setObjectName(QStringLiteral("TpmSetupTitle"));
    }
    const QString picker_title = w.findChild<QLabel*>(QStringLiteral("ChooseLanguageText"))->text();
    const QString tpm_title = w.findChild<QLabel*>(QStringLiteral("TpmSetupTitle"))->text();
    s.members["LanguagePickerVisible"] = true;
    // Shows adds the picker's title only while LanguagePickerVisible is true.
    w.Changed("LanguagePickerVisible");
    QCOMPARE(w.Shows(), kPlay + QStringLiteral(" picker=\"%1\"").arg(picker_title));
    s.members["LanguagePickerVisible"] = false;
    s.members["TpmSetupVisible"] = true;
    // An empty member name reads everything again, which picks up both changed flags at once.
    w.Changed("");
    QCOMPARE(w.Shows(), kPlay + QStringLiteral(" tpm=\"%1\"").arg(tpm_title));
  }

  void KeepsTheSystemMenu_data() {
    QTest::addColumn<quint32>("style");
    QTest::addColumn<quint32>("ex_style");
    QTest::addColumn<quint32>("wanted");
    // In each row the expected style is the given style with 0x00080000 set. The second word must
    // come back unchanged.
    QTest::newRow("popup") << 0x80000000u << 0x00000008u << 0x80080000u;
    // The bit is already set, so the style comes back as it was.
    QTest::newRow("already there") << 0x80080000u << 0u << 0x80080000u;
    QTest::newRow("none") << 0u << 0x00040000u << 0x00080000u;
  }
  void KeepsTheSystemMenu() {
    QFETCH(quint32, style);
    QFETCH(quint32, ex_style);
    QFETCH(quint32, wanted);
    const auto [new_style, new_ex_style] = WithSystemMenu(style, ex_style);
    QCOMPARE(new_style, wanted);
    QCOMPARE(new_ex_style, ex_style);
  }

  // The icon this program carries, as the launcher does: every size of it.
  void WindowIconComesFromTheBrandIcon() {
    FakeSource s = Ready();
    FakeModel m;
    m.icon = game::GameBranding::IconFile();
    MainWindow w(&s, &m);
    QVERIFY(!w.windowIcon().isNull());
    QCOMPARE(w.windowIcon().availableSizes(),
             (QList<QSize>{{16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {256, 256}}));
    // Bytes that make no usable icon give a null icon instead of an error.
    QVERIFY(MainWindow::BrandIcon({0, 0, 2, 0, 1, 0}).isNull());
    // Without a brand icon the window keeps the platform's default.
    FakeModel none;
    // This model holds no icon bytes, so its BrandIcon throws and the window keeps the default
    // icon. The differing cache keys show the two windows hold different icons.
    MainWindow plain(&s, &none);
    QVERIFY(plain.windowIcon().cacheKey() != w.windowIcon().cacheKey());
  }
};

}  // namespace
}  // namespace kova::ui

KOVA_UI_TEST(kova::ui::MainWindowHostTest)
#include "main_window_host_test.moc"
