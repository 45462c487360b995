#include "ui/widgets/dialogs.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTest>
#include <QVBoxLayout>

#include "testkit/ui/model_test_support.h"
#include "ui/widgets/item_templates.h"
#include "ui/widgets/ui_test.h"

namespace kova::ui {
namespace {

using Strings = std::vector<std::string>;

texts::Sentence Plain(std::string text) {
  return texts::Sentence([text](const texts::Texts&) { return text; });
}

using test::Find;

// A window of the main window's size holding the dialog layer and the account rows, so that the
// dialogs open from the rows' own buttons.
class Host {
 public:
  explicit Host(test::ModelFixture& fixture, DialogHandlers handlers = {}) {
    window.setProperty("kovaWindow", true);
    window.setAttribute(Qt::WA_StyledBackground);
    window.setFixedSize(1120, 680);
    auto* stack = new QVBoxLayout(&window);
    stack->setContentsMargins(0, 0, 0, 0);
    rows = new QWidget;
    new QVBoxLayout(rows);
    stack->addWidget(rows);
    layer = new DialogLayer(fixture.Bind(), std::move(handlers));
    stack->addWidget(layer, 1);
    for (const auto& row : fixture.Model().AccountRows()) {
      rows->layout()->addWidget(new AccountRowItem(row));
    }
    window.show();
    // Key gestures reach only the active window.
    QApplication::setActiveWindow(&window);
    active = QApplication::activeWindow() == &window;
  }
  AccountRowItem& Row(int i) { return *rows->findChildren<AccountRowItem*>()[i]; }
  // Which of the layer's parts show.
  Strings Showing() {
    Strings out;
    for (const char* name :
         {"DialogScrim", "AccountDialog", "DeleteDialog", "NotesDialog", "SettingsDialog"}) {
      if (Find(window, name)->isVisible()) out.emplace_back(name);
    }
    return out;
  }

  QWidget window;
  QWidget* rows;
  DialogLayer* layer;
  bool active = false;
};

// As a player types: a click into the box, then the keys.
void Type(QWidget* box, const QString& text) {
  QTest::mouseClick(box, Qt::LeftButton);
  QTest::keyClicks(box, text);
}

class DialogsTest : public QObject {
  Q_OBJECT

 private slots:
  // Add: typed into the boxes, saved with the button and with Enter; cancel saves nothing and
  // the next opening starts empty.
  void AccountDialogAddsFromTheBoxes() {
    test::ModelFixture f;
    f.Seed({{"alice", ""}});
    core::MainViewModel& m = f.Make();
    Host h(f);
    QVERIFY(h.active);
    QCOMPARE(h.Showing(), Strings{});
    m.OpenAddAccountCommand().Execute();
    QCOMPARE(h.Showing(), (Strings{"DialogScrim", "AccountDialog"}));
    QCOMPARE(Find<QLabel>(h.window, "AccountDialogTitle")->text(), QStringLiteral("Add account"));
    QVERIFY(Find(h.window, "AddAccountButton")->isVisible());
    QVERIFY(!Find(h.window, "SaveEditButton")->isVisible());
    QVERIFY(!Find(h.window, "AccountLoginHint")->isVisible());
    QCOMPARE(Find(h.window, "AccountDialog")->width(), 380);
    const QString sub_problem =
        test::LineSpacingProblem(*Find<QLabel>(h.window, "AccountDialogSubText"), 18);
    QVERIFY2(sub_problem.isEmpty(), qPrintable(sub_problem));

    Type(Find(h.window, "NewAccountName"), QStringLiteral("carol"));
    Type(Find(h.window, "NewAccountPassword"), QStringLiteral("hunter22"));
    Type(Find(h.window, "NewAccountAlias"), QStringLiteral("Main"));
    QCOMPARE(m.NewAccountName(), "carol");
    QCOMPARE(m.NewAccountAlias(), "Main");
    test::Shot(h.window, QStringLiteral("dialog-account-add"));
    QTest::mouseClick(Find(h.window, "AddAccountButton"), Qt::LeftButton);
    QCOMPARE(h.Showing(), Strings{});
    QCOMPARE(f.SavedAccounts(), (Strings{"alice/", "carol/Main"}));
    QCOMPARE(f.SavedPassword("carol"), std::string("hunter22"));

    // Enter typed in any box saves the dialog as it stands.
    m.OpenAddAccountCommand().Execute();
    QCOMPARE(Find<QLineEdit>(h.window, "NewAccountName")->text(), QString());
    Type(Find(h.window, "NewAccountName"), QStringLiteral("dave"));
    Type(Find(h.window, "NewAccountPassword"), QStringLiteral("pass1234"));
    Find(h.window, "NewAccountPassword")->setFocus();
    QTest::keyClick(Find(h.window, "NewAccountPassword"), Qt::Key_Return);
    QCOMPARE(h.Showing(), Strings{});
    QCOMPARE(f.SavedAccounts(), (Strings{"alice/", "carol/Main", "dave/"}));

    // A refused save keeps the dialog open with the problem shown.
    m.OpenAddAccountCommand().Execute();
    Type(Find(h.window, "NewAccountName"), QStringLiteral("ALICE"));
    Type(Find(h.window, "NewAccountPassword"), QStringLiteral("pass1234"));
    QTest::keyClick(Find(h.window, "NewAccountAlias"), Qt::Key_Enter);
    QCOMPARE(h.Showing(), (Strings{"DialogScrim", "AccountDialog"}));
    QVERIFY(!Find<QLabel>(h.window, "AccountProblem")->text().isEmpty());
    test::Shot(h.window, QStringLiteral("dialog-account-problem"));

    QTest::mouseClick(Find(h.window, "AccountCancelButton"), Qt::LeftButton);
    QCOMPARE(h.Showing(), Strings{});
    QCOMPARE(f.SavedAccounts(), (Strings{"alice/", "carol/Main", "dave/"}));
    m.OpenAddAccountCommand().Execute();
    for (const char* box : {"NewAccountName", "NewAccountPassword", "NewAccountAlias"}) {
      QVERIFY2(Find<QLineEdit>(h.window, box)->text().isEmpty(), box);
    }
    QVERIFY(Find<QLabel>(h.window, "AccountProblem")->text().isEmpty());
  }

  // The extra characters of a long login, password or alias are not taken, typed or pasted.
  void BoxesTakeNoMoreThanTheirLimit() {
    test::ModelFixture f;
    core::MainViewModel& m = f.Make();
    Host h(f);
    m.OpenAddAccountCommand().Execute();
    struct Case {
      const char* box;
      int limit;
      std::function<std::string()> held;
    };
    const Case cases[] = {
        {"NewAccountName", 14, [&] { return m.NewAccountName(); }},
        {"NewAccountPassword", 16, [&] { return m.NewAccountPassword(); }},
        {"NewAccountAlias", 24, [&] { return m.NewAccountAlias(); }},
    };
    const QString long_text = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789");
    for (const Case& c : cases) {
      auto* box = Find<QLineEdit>(h.window, c.box);
      QTest::keyClicks(box, long_text);
      QCOMPARE(box->text(), long_text.left(c.limit));
      QCOMPARE(QString::fromStdString(c.held()), long_text.left(c.limit));

      box->clear();
      QApplication::clipboard()->setText(long_text);
      box->setFocus();
      QTest::keySequence(box, QKeySequence::Paste);
      // Pasting a password is the only way in from the clipboard: it must also be cut short.
      QCOMPARE(QString::fromStdString(c.held()), long_text.left(c.limit));
    }
  }

  // The password box shows one "*" per character and never the characters: not in its shown
  // text, its accessible name, the picture of the window or the launcher's log.
  void PasswordNeverShows() {
    test::ModelFixture f;
    core::MainViewModel& m = f.Make();
    Host h(f);
    m.OpenAddAccountCommand().Execute();
    auto* box = Find<QLineEdit>(h.window, "NewAccountPassword");
    QCOMPARE(box->echoMode(), QLineEdit::Password);
    QTest::keyClicks(box, QStringLiteral("Zq9Zq9Zq9"));
    QCOMPARE(m.NewAccountPassword(), "Zq9Zq9Zq9");
    QCOMPARE(box->displayText(), QStringLiteral("*********"));
    QVERIFY(!box->accessibleName().contains(QStringLiteral("Zq9")));
    QCOMPARE(box->accessibleName(), QStringLiteral("Password"));
    test::Shot(h.window, QStringLiteral("dialog-account-password"));
    Type(Find(h.window, "NewAccountName"), QStringLiteral("erin"));
    QTest::mouseClick(Find(h.window, "AddAccountButton"), Qt::LeftButton);
    QCOMPARE(f.SavedAccounts(), Strings{"erin/"});
    QVERIFY(f.LogText().find("Zq9") == std::string::npos);
    QVERIFY(box->text().isEmpty());
  }

  // Edit from the row's own button: the login cannot change, the save button is the edit one,
  // and the new alias is saved and shown by the row.
  void AccountDialogEditsFromTheRow() {
    test::ModelFixture f;
    f.Seed({{"alice", "Ally"}, {"bob", ""}});
    core::MainViewModel& m = f.Make();
    Host h(f);
    QTest::mouseClick(&h.Row(0).EditButton(), Qt::LeftButton);
    QCOMPARE(h.Showing(), (Strings{"DialogScrim", "AccountDialog"}));
    QVERIFY(m.EditingAccount());
    auto* login = Find<QLineEdit>(h.window, "NewAccountName");
    QCOMPARE(login->text(), QStringLiteral("alice"));
    QVERIFY(login->isReadOnly());
    QVERIFY(Find(h.window, "AccountLoginHint")->isVisible());
    QVERIFY(!Find(h.window, "AddAccountButton")->isVisible());
    QVERIFY(Find(h.window, "SaveEditButton")->isVisible());
    QCOMPARE(Find<QLineEdit>(h.window, "NewAccountAlias")->text(), QStringLiteral("Ally"));

    // It looks read-only: not the background of a box the player can type in.
    auto* alias_box = Find<QLineEdit>(h.window, "NewAccountAlias");
    const QImage locked = login->grab().toImage();
    const QImage open = alias_box->grab().toImage();
    const QPoint inside(login->width() - 4, login->height() / 2);
    QVERIFY(locked.pixelColor(inside) != open.pixelColor(QPoint(open.width() - 4, inside.y())));

    QTest::keyClicks(login, QStringLiteral("zed"));
    QCOMPARE(login->text(), QStringLiteral("alice"));
    QCOMPARE(m.NewAccountName(), "alice");
    auto* alias = Find<QLineEdit>(h.window, "NewAccountAlias");
    alias->selectAll();
    QTest::keyClicks(alias, QStringLiteral("Main"));
    test::Shot(h.window, QStringLiteral("dialog-account-edit"));
    QTest::mouseClick(Find(h.window, "SaveEditButton"), Qt::LeftButton);
    QCOMPARE(h.Showing(), Strings{});
    QCOMPARE(f.SavedAccounts(), (Strings{"alice/Main", "bob/"}));
    QCOMPARE(Find<QLabel>(h.Row(0), "AccountShown")->text(), QStringLiteral("Main"));
    QCOMPARE(f.SavedPassword("alice"), std::string("secret1"));  // an empty box keeps it
  }

  // Delete from the row's button: keep closes and keeps, delete removes it from the file.
  void DeleteQuestionKeepsOrDeletes() {
    test::ModelFixture f;
    f.Seed({{"alice", ""}, {"bob", "Bobby"}});
    core::MainViewModel& m = f.Make();
    Host h(f);
    QTest::mouseClick(&h.Row(1).DeleteButton(), Qt::LeftButton);
    QCOMPARE(h.Showing(), (Strings{"DialogScrim", "DeleteDialog"}));
    QCOMPARE(Find<QLabel>(h.window, "DeleteTitle")->text(),
             QString::fromStdString(m.DeleteTitle()));
    QVERIFY(Find<QLabel>(h.window, "DeleteTitle")->text().contains(QStringLiteral("Bobby")));
    QVERIFY(!Find(h.window, "DeleteProblem")->isVisible());
    const QString sub_problem =
        test::LineSpacingProblem(*Find<QLabel>(h.window, "DeleteSubText"), 18);
    QVERIFY2(sub_problem.isEmpty(), qPrintable(sub_problem));
    test::Shot(h.window, QStringLiteral("dialog-delete"));
    QTest::mouseClick(Find(h.window, "KeepAccountButton"), Qt::LeftButton);
    QCOMPARE(h.Showing(), Strings{});
    QCOMPARE(f.SavedAccounts(), (Strings{"alice/", "bob/Bobby"}));

    QTest::mouseClick(&h.Row(1).DeleteButton(), Qt::LeftButton);
    QTest::mouseClick(Find(h.window, "ConfirmDeleteButton"), Qt::LeftButton);
    QCOMPARE(h.Showing(), Strings{});
    QCOMPARE(f.SavedAccounts(), Strings{"alice/"});
  }

  // Short notes fit; notes taller than 340 scroll inside the dialog. Close closes.
  void PatchNotesScrollInsideTheDialog() {
    test::ModelFixture f;
    core::MainViewModel& m = f.Make();
    Host h(f);
    m.SetPatchNotes(Plain("Fixed the bridge."));
    m.OpenNotesCommand().Execute();
    QCOMPARE(h.Showing(), (Strings{"DialogScrim", "NotesDialog"}));
    QCOMPARE(Find(h.window, "NotesDialog")->width(), 620);
    QCOMPARE(Find<QLabel>(h.window, "PatchNotes")->text(), QStringLiteral("Fixed the bridge."));
    auto* scroller = Find<QScrollArea>(h.window, "NotesScroller");
    test::Settle();
    QVERIFY(scroller->height() < 340);
    QCOMPARE(scroller->verticalScrollBar()->maximum(), 0);
    // Short notes: as tall as their text, 14 above the close button.
    auto* notes = Find<QLabel>(h.window, "PatchNotes");
    QCOMPARE(scroller->height(), notes->heightForWidth(notes->width()));
    QCOMPARE(Find(h.window, "NotesCloseButton")->y() - scroller->geometry().bottom() - 1, 14);
    test::Shot(h.window, QStringLiteral("dialog-notes"));

    std::string tall;
    for (int i = 0; i < 60; ++i) tall += "Line " + std::to_string(i) + " of the notes.\n";
    m.SetPatchNotes(Plain(tall));
    test::Settle();
    QCOMPARE(scroller->height(), 340);
    QVERIFY(scroller->verticalScrollBar()->maximum() > 0);
    test::Shot(h.window, QStringLiteral("dialog-notes-tall"));
    QTest::mouseClick(Find(h.window, "NotesCloseButton"), Qt::LeftButton);
    QCOMPARE(h.Showing(), Strings{});
  }

  // Settings: the folder (wrapping inside its box), the language box re-rendering every text at
  // once, the window's handlers before the full check, and close.
  void SettingsDialogChoosesAndCloses() {
    test::ModelFixture f;
    std::vector<std::string> order;
    test::RecordingSource* recorded = nullptr;
    DialogHandlers handlers;
    handlers.change_folder = [&] { order.emplace_back("change folder"); };
    handlers.check_every_file = [&] {
      order.emplace_back("check every file");
      // As the window does: the settings close first.
      recorded->Execute("CloseDialogCommand");
    };
    const std::string long_folder =
        "/home/player/games/a-folder-name-long-enough-to-need-more-than-one-line/and/deeper/"
        "TelvoraClientFilesOfTheWholeGame";
    f.Settings().SetClientFolder(long_folder);
    core::MainViewModel& m = f.Make();
    recorded = &f.Recorded();
    m.SetPhase(core::LauncherPhase::Ready);
    Host h(f, handlers);
    m.OpenSettingsCommand().Execute();
    QCOMPARE(h.Showing(), (Strings{"DialogScrim", "SettingsDialog"}));
    QCOMPARE(Find(h.window, "SettingsDialog")->width(), 520);
    QWidget* folder = Find(h.window, "ClientFolderText");
    QCOMPARE(folder->accessibleName(), QString::fromStdString(long_folder));
    // The long path wraps inside its box instead of widening the dialog.
    QVERIFY(folder->height() > folder->fontMetrics().height());
    QVERIFY(Find(h.window, "ClientFolderBox")->geometry().right() <
            Find(h.window, "ChangeFolderButton")->geometry().left());
    test::Shot(h.window, QStringLiteral("dialog-settings"));
    // No problem line, no room for one: the files row follows the folder row as the folder row
    // follows the language row.
    QVERIFY(Find(h.window, "FolderProblem")->isHidden());
    const auto top = [&](const char* name) {
      QWidget* w = Find(h.window, name);
      return w->mapTo(&h.window, QPoint(0, 0)).y();
    };
    const auto bottom = [&](const char* name) {
      QWidget* w = Find(h.window, name);
      return w->mapTo(&h.window, QPoint(0, w->height())).y();
    };
    QCOMPARE(top("CheckEveryFileButton") - bottom("ChangeFolderButton"),
             top("ChangeFolderButton") - bottom("LanguageBox"));

    auto* box = Find<QComboBox>(h.window, "LanguageBox");
    QCOMPARE(box->count(), 7);
    // As tall as the buttons beside it; its list shows the current and the hovered language
    // (drawn by the style sheet's item rules, which only a styled delegate follows).
    QCOMPARE(box->height(), 36);
    QVERIFY(qobject_cast<QStyledItemDelegate*>(box->itemDelegate()) != nullptr);
    QVERIFY(box->view()->hasMouseTracking());
    box->showPopup();
    test::Shot(*box->view()->window(), QStringLiteral("dialog-settings-language-list"));
    box->hidePopup();
    QCOMPARE(box->currentText(), QStringLiteral("English"));
    QVERIFY(box->width() >= 200);
    const int greek = box->findData(QStringLiteral("el"));
    QVERIFY(greek >= 0);
    QCOMPARE(box->itemText(greek), QString::fromUtf8(texts::Texts::ForCode("el")->NATIVE_NAME));
    box->setCurrentIndex(greek);
    emit box->activated(greek);
    QCOMPARE(m.SelectedLanguage(), texts::Texts::ForCode("el"));
    QCOMPARE(f.Settings().Language(), texts::Texts::ForCode("el"));
    const texts::Texts& el = *texts::Texts::ForCode("el");
    QCOMPARE(Find<QLabel>(h.window, "SettingsTitle")->text(), QString::fromUtf8(el.SETTINGS));
    QCOMPARE(Find<QPushButton>(h.window, "SettingsCloseButton")->text(),
             QString::fromUtf8(el.CLOSE));
    QCOMPARE(Find<QLabel>(h.window, "AliasLabel")->text(), QString::fromUtf8(el.ALIAS));
    QCOMPARE(box->currentIndex(), greek);
    test::Shot(h.window, QStringLiteral("dialog-settings-greek"));

    QTest::mouseClick(Find(h.window, "ChangeFolderButton"), Qt::LeftButton);
    QCOMPARE(order, Strings{"change folder"});
    f.Recorded().executed.clear();
    QTest::mouseClick(Find(h.window, "CheckEveryFileButton"), Qt::LeftButton);
    QCOMPARE(order, (Strings{"change folder", "check every file"}));
    QCOMPARE(f.Recorded().executed, (Strings{"CloseDialogCommand", "FullCheckCommand"}));
    QCOMPARE(h.Showing(), Strings{});

    m.OpenSettingsCommand().Execute();
    QTest::mouseClick(Find(h.window, "SettingsCloseButton"), Qt::LeftButton);
    QCOMPARE(h.Showing(), Strings{});
  }

  // A dialog taller than the window scrolls in the scrim.
  void TallDialogScrollsInTheScrim() {
    test::ModelFixture f;
    core::MainViewModel& m = f.Make();
    Host h(f);
    h.window.setFixedSize(1120, 300);
    m.OpenSettingsCommand().Execute();
    test::Settle();
    auto* scroller = Find<QScrollArea>(h.window, "DialogScroller");
    QVERIFY(scroller->verticalScrollBar()->maximum() > 0);
    test::Shot(h.window, QStringLiteral("dialog-settings-short-window"));
  }
};

}  // namespace
}  // namespace kova::ui

KOVA_UI_TEST(kova::ui::DialogsTest)
#include "dialogs_test.moc"
