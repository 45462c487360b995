// The main window over the real view model: every name the window binds is in the view model's
// table, and the lists, the popup and the commands work against it.
#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSet>
#include <QTest>
#include <set>
#include <string>

#include "testkit/ui/model_test_support.h"
#include "ui/widgets/item_templates.h"
#include "ui/widgets/main_view_model_source.h"
#include "ui/widgets/main_window.h"
#include "ui/widgets/ui_test.h"

namespace kova::ui {
namespace {

// Forwards to the view model's table and notes every name the window asks for.
class NamesSource final : public BindingSource {
 public:
  explicit NamesSource(ObservableSource& inner) : inner_(inner) {}
  mutable std::set<std::string, std::less<>> asked;

  QVariant Read(std::string_view member) const override {
    asked.emplace(member);
    return inner_.Read(member);
  }
  bool CanExecute(std::string_view command) const override {
    asked.emplace(command);
    return inner_.CanExecute(command);
  }
  void Execute(std::string_view command) override { inner_.Execute(command); }
  const texts::Texts& Language() const override { return inner_.Language(); }
  void Write(std::string_view member, const QVariant& value) override {
    inner_.Write(member, value);
  }
  std::vector<std::shared_ptr<BindingSource>> Items(std::string_view list) const override {
    asked.emplace(list);
    return inner_.Items(list);
  }

 private:
  ObservableSource& inner_;
};

struct Bound {
  test::ModelFixture fixture;
  std::unique_ptr<NamesSource> names;
  std::unique_ptr<MainWindow> window;

  explicit Bound(std::vector<core::GameServer> servers = {test::Solmere()},
                 std::vector<std::pair<std::string, std::string>> accounts = {}) {
    if (!accounts.empty()) fixture.Seed(accounts);
    core::MainViewModel& model = fixture.Make(&texts::Texts::English(), std::move(servers));
    AddMainViewModelMembers(fixture.Source(), model);
    names = std::make_unique<NamesSource>(fixture.Source());
    window = std::make_unique<MainWindow>(names.get(), nullptr, MainViewModelTemplates());
    MainWindow* w = window.get();
    fixture.Source().Listen([w](std::string_view m) { w->Changed(m); },
                            [w](std::string_view c) { w->CommandChanged(c); });
  }
};

class MainWindowModelTest : public QObject {
  Q_OBJECT

 private slots:
  void EveryBoundNameIsInTheTable() {
    Bound b;
    b.window->show();
    QVERIFY(b.names->asked.size() > 60);
    for (const std::string& name : b.names->asked) {
      QVERIFY2(b.fixture.Source().Has(name), name.c_str());
    }
  }

  void SavedAccountsAreListedAndChosen() {
    Bound b({test::Solmere()}, {{"kestrel", "Kestrel"}, {"wren", ""}});
    MainWindow& w = *b.window;
    w.show();
    const auto rows = w.findChildren<AccountRowItem*>();
    QCOMPARE(rows.size(), 2);
    QVERIFY(w.findChild<QWidget*>(QStringLiteral("AccountsEmptyText"))->isHidden());
    QTest::mouseClick(&rows[1]->Radio(), Qt::LeftButton);
    QCoreApplication::processEvents();
    QCOMPARE(b.fixture.Model().SelectedAccount(), rows[1]->Row()->Account());
    test::Shot(w, QStringLiteral("main-model-accounts"));
  }

  // A one-word alias as long as the box takes wraps inside its row: the row stays in the panel
  // with its buttons, and nothing scrolls sideways.
  void LongAliasStaysInsideItsRow() {
    Bound b({test::Solmere()}, {{"kestrel", "WWWWWWWWWWWWWWWWWWWWWWWW"}});
    MainWindow& w = *b.window;
    w.show();
    b.fixture.Model().SetPhase(core::LauncherPhase::Ready);
    test::Shot(w, QStringLiteral("main-model-long-alias"));
    auto* panel = w.findChild<QWidget*>(QStringLiteral("AccountsPanel"));
    const QRect inside = panel->rect();
    for (const char* name : {"AccountRadio", "EditAccountButton", "DeleteAccountButton"}) {
      QWidget* part = w.findChild<QWidget*>(QString::fromLatin1(name));
      const QRect at(part->mapTo(panel, QPoint(0, 0)), part->size());
      QVERIFY2(inside.contains(at), name);
    }
    auto* scroller = w.findChild<QScrollArea*>(QStringLiteral("AccountsScroller"));
    QCOMPARE(scroller->widget()->width(), scroller->viewport()->width());
  }

  void AddButtonOpensTheAccountDialog() {
    Bound b;
    MainWindow& w = *b.window;
    w.show();
    QVERIFY(!w.findChild<QWidget*>(QStringLiteral("AccountsEmptyText"))->isHidden());
    QTest::mouseClick(w.findChild<QPushButton*>(QStringLiteral("AddAccountDialogButton")),
                      Qt::LeftButton);
    QCoreApplication::processEvents();
    QVERIFY(b.fixture.Model().AccountDialogVisible());
    QVERIFY(w.findChild<QWidget*>(QStringLiteral("DialogScrim"))->isVisible());
    test::Shot(w, QStringLiteral("main-model-add-account"));
    QTest::keyClick(&w, Qt::Key_Escape);
    QCoreApplication::processEvents();
    QVERIFY(!b.fixture.Model().DialogVisible());
  }

  // An open dialog holds the keyboard: its first box has the focus, so typing goes there; Tab
  // goes round its own controls only; nothing behind it takes a key; when it closes, the focus
  // goes back to what opened it.
  void OpenDialogHoldsTheKeyboard() {
    Bound b({test::Solmere()}, {{"kestrel", "Kestrel"}});
    MainWindow& w = *b.window;
    w.show();
    QApplication::setActiveWindow(&w);
    // Opened from the keyboard, as a player tabbing to the button and pressing Space.
    auto* add = w.findChild<QPushButton*>(QStringLiteral("AddAccountDialogButton"));
    add->setFocus(Qt::OtherFocusReason);
    w.setAttribute(Qt::WA_KeyboardFocusChange);
    QTest::keyClick(add, Qt::Key_Space);
    QCoreApplication::processEvents();
    auto* dialog = w.findChild<QWidget*>(QStringLiteral("AccountDialog"));
    auto* login = w.findChild<QWidget*>(QStringLiteral("NewAccountName"));
    QCOMPARE(QApplication::focusWidget(), login);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("wren"));
    QCOMPARE(b.fixture.Model().NewAccountName(), std::string("wren"));
    QSet<QWidget*> visited;
    for (int i = 0; i < 12; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QWidget* focus = QApplication::focusWidget();
      QVERIFY2(focus && dialog->isAncestorOf(focus),
               qPrintable(focus ? focus->objectName() : QStringLiteral("none")));
      visited.insert(focus);
    }
    QVERIFY(visited.contains(login));  // round again
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    QVERIFY(!b.fixture.Model().DialogVisible());
    QCOMPARE(QApplication::focusWidget(), add);
    QVERIFY(w.testAttribute(Qt::WA_KeyboardFocusChange));

    // The delete question: Space answers it (its first button keeps the account) and never
    // reaches the add button behind it.
    QTest::mouseClick(w.findChild<QPushButton*>(QStringLiteral("DeleteAccountButton")),
                      Qt::LeftButton);
    QCoreApplication::processEvents();
    QVERIFY(b.fixture.Model().DeleteDialogVisible());
    QCOMPARE(QApplication::focusWidget(),
             w.findChild<QWidget*>(QStringLiteral("KeepAccountButton")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QCoreApplication::processEvents();
    QVERIFY(!b.fixture.Model().DialogVisible());
    QCOMPARE(b.fixture.SavedAccounts().size(), std::size_t{1});
  }

  // The progress bar is always there, bound only to its value and its running: also under the
  // empty status of the start and of the kill switch.
  void ProgressBarShowsInEveryPhase() {
    Bound b;
    MainWindow& w = *b.window;
    w.show();
    core::MainViewModel& model = b.fixture.Model();
    auto* bar = w.findChild<QProgressBar*>(QStringLiteral("Progress"));
    struct Phase {
      core::LauncherPhase phase;
      const char* picture;
      bool silent;  // the status is empty
    };
    for (const Phase& p : {Phase{core::LauncherPhase::Starting, "main-model-starting", true},
                           Phase{core::LauncherPhase::Ready, "main-model-ready", false},
                           Phase{core::LauncherPhase::Killed, "main-model-killed", true},
                           Phase{core::LauncherPhase::Failed, "main-model-failed", false}}) {
      model.SetPhase(p.phase);
      QCoreApplication::processEvents();
      test::Shot(w, QString::fromLatin1(p.picture));
      if (p.silent) QCOMPARE(model.Status(), std::string());
      QVERIFY2(bar->isVisible(), p.picture);
      if (model.BarIndeterminate()) {
        QCOMPARE(bar->maximum(), 0);
      } else {
        QCOMPARE(bar->value(), static_cast<int>(model.ProgressPercent()));
      }
    }
  }

  void ChooserEntriesComeFromTheServers() {
    Bound b({test::Solmere(), test::Veyra()});
    MainWindow& w = *b.window;
    w.show();
    auto* toggle = w.findChild<QPushButton*>(QStringLiteral("ChooserButton"));
    b.fixture.Model().SetPhase(core::LauncherPhase::Ready);
    b.fixture.Model().RefreshChooser();
    QCoreApplication::processEvents();
    QVERIFY(toggle->isEnabled());
    QTest::mouseClick(toggle, Qt::LeftButton);
    const auto entries = w.findChildren<ChooserEntryItem*>();
    QCOMPARE(entries.size(), static_cast<qsizetype>(b.fixture.Model().ChooserEntries().size()));
    QVERIFY(!entries.isEmpty());
    test::Shot(*w.findChild<QWidget*>(QStringLiteral("ChooserPopup")),
               QStringLiteral("main-model-chooser"));
    QTest::mouseClick(&entries.back()->Button(), Qt::LeftButton);
    QCoreApplication::processEvents();
    QVERIFY(!w.findChild<QWidget*>(QStringLiteral("ChooserPopup"))->isVisible());
    QVERIFY(!toggle->isChecked());
  }
};

}  // namespace
}  // namespace kova::ui

KOVA_UI_TEST(kova::ui::MainWindowModelTest)
#include "main_window_model_test.moc"
