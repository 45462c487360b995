// The accounts panel, the bottom bar and the chooser popup of the main window: their element
// tree, bindings, commands and lists.
#include <QAbstractButton>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "testkit/ui/binding_test_support.h"
#include "texts/texts.h"
#include "ui/widgets/chooser_popup.h"
#include "ui/widgets/main_window.h"
#include "ui/widgets/painted.h"
#include "ui/widgets/ui_test.h"

namespace kova::ui {
namespace {

using test::FakeSource;
using test::Ready;

// Plain stand-ins for the item templates: a row shows its account, an entry chooses itself.
ItemTemplates PlainTemplates() {
  ItemTemplates t;
  // The row binds its text to the item's "Shown" member, which AccountListFollowsTheRows then
  // reads back row by row.
  t.account_row = [](Binder& item) -> QWidget* {
    auto* row = new QLabel;
    row->setObjectName(QStringLiteral("AccountRow"));
    item.Text(*row, "Shown");
    return row;
  };
  // The entry binds its text to the item's "Name" and its click to that item's own
  // "ChooseCommand", so a click is recorded on that item's FakeSource and not on the window's
  // source.
  t.chooser_entry = [](Binder& item) -> QWidget* {
    auto* entry = new QPushButton;
    entry->setObjectName(QStringLiteral("ChooserEntry"));
    item.ButtonText(*entry, "Name");
    item.Command(*entry, "ChooseCommand");
    return entry;
  };
  return t;
}

// Makes a one-member source for a list. It is shared so that a test can keep the handle and later
// call Set on it or read its executed commands.
std::shared_ptr<FakeSource> Item(const char* member, const char* value) {
  auto item = std::make_shared<FakeSource>();
  item->members[member] = QString::fromUtf8(value);
  return item;
}

using test::NamedChild;

// Converts with an explicit length because a string_view need not end in a null character.
QString Q(std::string_view v) {
  return QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size()));
}

// Each slot builds its own FakeSource from Ready() and a MainWindow over it, then shows the window
// so that sizes and visibility are real. After changing several members at once the tests call
// Changed with an empty name; after changing one member they pass that member's name.
class PlayBarTest : public QObject {
  Q_OBJECT

 private slots:
  // Checks that every element exists by object name, then its fixed sizes, wrapping, icons and
  // display fonts.
  void HoldsEveryNamedElement() {
    FakeSource s = Ready();
    MainWindow w(&s, nullptr, PlainTemplates());
    w.show();
    // QVERIFY2 prints the name that failed, so a missing element names itself.
    for (const char* name : {"AccountsPanel",
                             "AccountsLabel",
                             "AccountsCountText",
                             "AccountsScroller",
                             "AccountList",
                             "AccountsEmptyText",
                             "AddAccountDialogButton",
                             "ProgressPercentText",
                             "ProgressScroller",
                             "StatusText",
                             "ProgressText",
                             "DetailText",
                             "ProgressAmountText",
                             "Progress",
                             "VersionText",
                             "FullCheckButton",
                             "RetryButton",
                             "PlayGroup",
                             "ChooserButton",
                             "ChooserText",
                             "PlayButton",
                             "PlayLabel",
                             "PlayAsText",
                             "ChooserPopup",
                             "ChooserHeading",
                             "ChooserList"}) {
      QVERIFY2(NamedChild(w, name) != nullptr, name);
    }
    // Fixed sizes: a bar 6 high, a popup 250 wide, and caps of 52, 150 and 196 on the progress
    // area, the chooser text and the Play reason.
    QCOMPARE(NamedChild(w, "Progress")->height(), 6);
    QCOMPARE(NamedChild(w, "ChooserPopup")->width(), 250);
    QVERIFY(NamedChild(w, "ProgressScroller")->maximumHeight() == 52);
    QVERIFY(NamedChild(w, "ChooserText")->maximumWidth() == 150);
    QVERIFY(NamedChild(w, "PlayAsText")->maximumWidth() == 196);
    QVERIFY(NamedChild<QLabel>(w, "ChooserText")->wordWrap());
    QVERIFY(NamedChild<QLabel>(w, "PlayAsText")->wordWrap());
    // The chooser and the Play button touch.
    QCOMPARE(NamedChild(w, "PlayButton")->x(),
             NamedChild(w, "ChooserButton")->geometry().right() + 1);
    // The add button stays at the panel's bottom, 10 from its edges.
    QWidget* panel = NamedChild(w, "AccountsPanel");
    QWidget* add = NamedChild(w, "AddAccountDialogButton");
    // The space below the button is the panel height minus the button's bottom row minus 1, with 2
    // of slack: a panel 400 high and a button ending at row 387 leave 12, which passes.
    QVERIFY(panel->height() - add->geometry().bottom() - 1 <= 10 + 2);
    std::vector<std::string> icons;
    // Collects the shape keys of all icon widgets; the plus and up shapes must both be present
    // among them.
    for (auto* icon : w.findChildren<IconWidget*>()) icons.push_back(icon->Shape());
    for (const char* shape : {"IconPlus", "IconUp"}) {
      QVERIFY2(std::find(icons.begin(), icons.end(), shape) != icons.end(), shape);
    }
    // The "display" property is what DisplayFontRule's style rule selects, so these labels take
    // the display font.
    QVERIFY(NamedChild<QLabel>(w, "PlayLabel")->property("display").toBool());
    QVERIFY(NamedChild<QLabel>(w, "AccountsLabel")->property("display").toBool());
    QVERIFY(NamedChild<QLabel>(w, "ProgressPercentText")->property("display").toBool());
    test::Shot(w, QStringLiteral("main-ready-empty"));
  }

  // Play needs both its command and CanPlay; the chooser follows CanChoose.
  void PlayAndChooserFollowTheirFlags() {
    FakeSource s = Ready();
    MainWindow w(&s);
    w.show();
    auto* play = NamedChild<QPushButton>(w, "PlayButton");
    auto* chooser = NamedChild<QPushButton>(w, "ChooserButton");
    QVERIFY(play->isEnabled());
    QVERIFY(chooser->isEnabled());
    s.members["CanPlay"] = false;
    s.members["CanChoose"] = false;
    s.members["PlayAs"] = QStringLiteral("Add an account to play");
    w.Changed("");
    QVERIFY(!play->isEnabled());
    QVERIFY(!chooser->isEnabled());
    QTest::mouseClick(play, Qt::LeftButton);
    QVERIFY(s.executed.empty());
    test::Shot(w, QStringLiteral("main-cannot-play"));
  }

  // Every reason Play can give, in every language, shows whole under the Play label: wrapped
  // onto centred lines at most 196 wide (a long one-word alias breaks inside), nothing cut and
  // nothing left to a tooltip. Play grows past its least height as far as its lines need, within
  // the bar, and the chooser and the check buttons stay as tall as Play.
  void EveryReasonWrapsWholeUnderPlay() {
    // Loops over every language and every reason, including one with a short alias and one with a
    // 24-letter alias that is a single word.
    FakeSource s = Ready();
    MainWindow w(&s);
    w.show();
    auto* play = NamedChild<QPushButton>(w, "PlayButton");
    auto* label = NamedChild<QLabel>(w, "PlayAsText");
    QWidget* bottom_bar = NamedChild(w, "BottomBar");
    for (const texts::Texts* t : texts::Texts::All()) {
      // Each alias is a one-element array, the list of values FillPlaceholders puts into PLAY_AS.
      const std::string aliases[][1] = {{"Kestrel"}, {std::string(24, 'W')}};
      std::vector<std::string> reasons = {std::string(t->PLAY_NEEDS_ACCOUNT),
                                          std::string(t->PLAY_WAIT_UPDATE),
                                          std::string(t->PLAY_OPENS_AT)};
      // This gives five reasons per language: three fixed texts and two filled from PLAY_AS.
      for (const auto& alias : aliases)
        reasons.push_back(texts::FillPlaceholders(t->PLAY_AS, alias));
      for (const std::string& reason : reasons) {
        s.members["PlayAs"] = Q(reason);
        test::ShowLanguage(s, w, t);
        // The failure message names the language code and the reason, so a broken case can be
        // found among all of them.
        const QByteArray what = QByteArray::fromStdString(std::string(t->CODE) + ": " + reason);
        QVERIFY2(label->wordWrap(), what);
        QVERIFY2(label->alignment() & Qt::AlignHCenter, what);
        QCOMPARE(test::ShownText(*label), Q(reason));
        QCOMPARE(play->toolTip(), QString());
        QVERIFY2(label->width() <= 196, what);
        // A height for the label's width that is no more than its actual height means every
        // wrapped line fits and none is cut off.
        QVERIFY2(label->heightForWidth(label->width()) <= label->height(), what);
        const QRect at(label->mapTo(play, QPoint(0, 0)), label->size());
        QVERIFY2(play->rect().contains(at), what);
        // Centring is checked by comparing the left and right gaps: a 200-wide Play with the label
        // from 10 to 189 leaves 10 on each side. A difference of 1 is allowed for odd leftovers.
        QVERIFY2(std::abs(at.left() - (play->width() - at.right() - 1)) <= 1, what);
        QVERIFY2(play->height() >= 56, what);
        // Play may grow for a long reason, but only within the bottom bar's rectangle.
        const QRect in_bar(play->mapTo(bottom_bar, QPoint(0, 0)), play->size());
        QVERIFY2(bottom_bar->rect().contains(in_bar), what);
        QCOMPARE(NamedChild(w, "ChooserButton")->height(), play->height());
        QCOMPARE(NamedChild(w, "FullCheckButton")->height(), play->height());
      }
    }
    // Returns to English before the pictures of the longest reasons in the other languages.
    test::ShowLanguage(s, w, &texts::Texts::English());
    // Pictures of the longest reasons (walked in every language's fonts).
    for (const char* code : {"es", "pt", "el"}) {
      s.members["PlayAs"] = Q(texts::Texts::ForCode(code)->PLAY_OPENS_AT);
      w.Changed("PlayAs");
      test::Shot(w, QStringLiteral("main-play-as-opening-") + QLatin1String(code));
    }
    for (const char* code : {"ru", "uk"}) {
      s.members["PlayAs"] = Q(texts::Texts::ForCode(code)->PLAY_NEEDS_ACCOUNT);
      w.Changed("PlayAs");
      test::Shot(w, QStringLiteral("main-play-as-choose-") + QLatin1String(code));
    }
    // The same 24-letter alias in Portuguese, pictured on its own.
    s.members["PlayAs"] = Q(texts::FillPlaceholders(
        texts::Texts::ForCode("pt")->PLAY_AS, std::vector<std::string>{std::string(24, 'W')}));
    w.Changed("PlayAs");
    test::Shot(w, QStringLiteral("main-play-as-long-alias"));
    s.members["PlayAs"] = QStringLiteral("as Kestrel");
    w.Changed("PlayAs");
    test::Shot(w, QStringLiteral("main-play-as-short"));
    // After the long reasons a short one brings Play back to its least height of 56.
    QCOMPARE(play->height(), 56);
  }

  void ProgressBarShowsThePercentOrRuns() {
    FakeSource s = Ready();
    MainWindow w(&s);
    w.show();
    // The state from Ready() is a determinate bar from 0 to 100 at its full value.
    auto* bar = NamedChild<QProgressBar>(w, "Progress");
    QCOMPARE(bar->maximum(), 100);
    QCOMPARE(bar->value(), 100);
    // Busy with nothing to say yet: the bar runs under an empty status.
    s.members["BarIndeterminate"] = true;
    s.members["Status"] = QString();
    w.Changed("");
    QVERIFY(bar->isVisible());
    // A maximum of 0 with a minimum of 0 is how QProgressBar shows its running busy state.
    QCOMPARE(bar->maximum(), 0);
    test::Shot(w, QStringLiteral("main-busy-silent"));
    s.members["StageVisible"] = true;
    s.members["ProgressText"] = QStringLiteral("Installing...");
    s.members["ProgressAmount"] = QStringLiteral("3 of 4 files");
    w.Changed("");
    // Showing the stage text and the amount does not switch the bar back to a percentage.
    QCOMPARE(bar->maximum(), 0);
    // The amount says what the view model says, with a value or without.
    QCOMPARE(NamedChild<QLabel>(w, "ProgressAmountText")->text(), QStringLiteral("3 of 4 files"));
    QVERIFY(NamedChild(w, "ProgressAmountText")->isVisible());
    test::Shot(w, QStringLiteral("main-busy-unknown"));
    // The status line sits just above its bar, level with the amount, and the whole display
    // keeps 8 above the bar's bottom.
    auto* stage = NamedChild(w, "ProgressText");
    auto* bottom_bar = NamedChild(w, "BottomBar");
    // Both values are in bottom-bar coordinates, so the gap between the status line's last row and
    // the bar's first row is bar_top - stage_bottom - 1. It may be at most 8: 6 with 2 of slack.
    const int stage_bottom = stage->mapTo(bottom_bar, stage->rect().bottomLeft()).y();
    const int bar_top = bar->mapTo(bottom_bar, QPoint(0, 0)).y();
    QVERIFY2(bar_top - stage_bottom - 1 <= 6 + 2,
             qPrintable(QStringLiteral("%1 above the bar").arg(bar_top - stage_bottom - 1)));
    auto* amount = NamedChild(w, "ProgressAmountText");
    QCOMPARE(amount->mapTo(bottom_bar, amount->rect().bottomLeft()).y(), stage_bottom);
    // A right margin of 24 and a bottom margin of 8 around the whole progress display.
    QCOMPARE(NamedChild(w, "ProgressDisplay")->layout()->contentsMargins(), QMargins(0, 0, 24, 8));
    s.members["BarIndeterminate"] = false;
    // A percent of 41.6 shows as 42, so the value is rounded and not cut off.
    s.members["ProgressPercent"] = 41.6;
    s.members["ProgressPercentText"] = QStringLiteral("42%");
    s.members["ProgressText"] = QStringLiteral("Downloading");
    s.members["Detail"] = QStringLiteral("data/worlds/solmere.pak");
    s.members["DetailVisible"] = true;
    s.members["ProgressAmount"] = QStringLiteral("812.4 / 1953.0 MB");
    w.Changed("");
    QCOMPARE(bar->maximum(), 100);
    QCOMPARE(bar->value(), 42);
    QVERIFY(NamedChild(w, "ProgressAmountText")->isVisible());
    s.members["ProgressPercent"] = 7.0;
    w.Changed("ProgressPercent");
    QCOMPARE(bar->value(), 7);  // never animated: the new value at once
    test::Shot(w, QStringLiteral("main-busy-downloading"));
  }

  void KilledHidesThePlayGroupButKeepsTheChecks() {
    FakeSource s = Ready();
    MainWindow w(&s);
    w.show();
    // A kill with retry allowed, plus a blocked full check, which only shows once CommandChanged
    // reports it.
    s.members["IsKilled"] = true;
    s.members["KillText"] = QStringLiteral("Play is closed for now.");
    s.members["CanRetry"] = true;
    s.blocked.insert("FullCheckCommand");
    w.Changed("");
    w.CommandChanged("FullCheckCommand");
    // The Play group hides entirely, while the full check stays visible but disabled and Retry
    // stays shown.
    QVERIFY(NamedChild(w, "PlayGroup")->isHidden());
    QVERIFY(NamedChild(w, "FullCheckButton")->isVisible());
    QVERIFY(!NamedChild(w, "FullCheckButton")->isEnabled());
    QVERIFY(NamedChild(w, "RetryButton")->isVisible());
    test::Shot(w, QStringLiteral("main-killed"));
    // The check buttons keep the width of their texts; the progress display takes the rest.
    for (const char* name : {"FullCheckButton", "RetryButton"}) {
      auto* button = NamedChild<QPushButton>(w, name);
      // Each check button is exactly as wide as its size hint, so it never stretches into the
      // progress display's space.
      QCOMPARE(button->width(), button->sizeHint().width());
    }
  }

  // The empty-accounts text wraps onto lines 19 px apart at any width.
  void EmptyAccountsTextLinesAre19PixelsApart() {
    FakeSource s = Ready();
    MainWindow w(&s);
    w.show();
    // LineSpacingProblem returns an empty text when every line gap is 19 pixels and a description
    // of the first problem otherwise.
    const QString problem =
        test::LineSpacingProblem(*NamedChild<QLabel>(w, "AccountsEmptyText"), 19);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
  }

  void LanguageChangeRerenders() {
    FakeSource s = Ready();
    MainWindow w(&s);
    w.show();
    for (const texts::Texts* t : texts::Texts::All()) {
      // "1" fills the count's placeholder, so every language shows its own wording for one
      // account.
      const std::string one[] = {"1"};
      s.members["AccountsCount"] = Q(texts::FillPlaceholders(t->ACCOUNTS_COUNT, one));
      test::ShowLanguage(s, w, t);
      // The count takes one line in every language (the heading never grows for it).
      auto* count = NamedChild<QLabel>(w, "AccountsCountText");
      // The count must not wrap, and its whole text must fit within the label's contents width.
      QVERIFY(!count->wordWrap());
      QVERIFY2(
          count->fontMetrics().horizontalAdvance(count->text()) <= count->contentsRect().width(),
          qPrintable(count->text()));
      QCOMPARE(NamedChild<QLabel>(w, "AccountsLabel")->text(), Q(t->ACCOUNTS));
      QCOMPARE(test::ShownText(*NamedChild<QLabel>(w, "AccountsEmptyText")), Q(t->ACCOUNTS_EMPTY));
      QCOMPARE(NamedChild<QLabel>(w, "AddAccountText")->text(), Q(t->ADD_ACCOUNT));
      QCOMPARE(NamedChild<QPushButton>(w, "FullCheckButton")->text(), Q(t->FULL_CHECK));
      QCOMPARE(NamedChild<QPushButton>(w, "RetryButton")->text(), Q(t->CHECK_AGAIN));
      QCOMPARE(NamedChild<QLabel>(w, "PlayLabel")->text(), Q(t->PLAY));
      QCOMPARE(NamedChild(w, "ChooserButton")->toolTip(), Q(t->SERVER));
      QCOMPARE(NamedChild(w, "ChooserButton")->accessibleName(), Q(t->SERVER));
      QCOMPARE(NamedChild<QLabel>(w, "ChooserHeading")->text(), Q(t->SERVER));
      // Both headings follow the window's display family, which DisplayFamily changes for some
      // languages.
      QCOMPARE(NamedChild<QLabel>(w, "PlayLabel")->font().family(), w.DisplayFontFamily());
      QCOMPARE(NamedChild<QLabel>(w, "AccountsLabel")->font().family(), w.DisplayFontFamily());
    }
  }

  // The lists follow additions and removals; a row follows its own item's changes.
  void AccountListFollowsTheRows() {
    FakeSource s = Ready();
    MainWindow w(&s, nullptr, PlainTemplates());
    w.show();
    // Before any list is set, no account row exists.
    QVERIFY(w.findChildren<QLabel*>(QStringLiteral("AccountRow")).isEmpty());
    s.lists["AccountRows"] = {Item("Shown", "Kestrel"), Item("Shown", "Wren")};
    s.members["AccountsEmpty"] = false;
    s.members["AccountsCount"] = QStringLiteral("2 saved");
    // Each changed member is reported on its own, as a view model would report it.
    w.Changed("AccountRows");
    w.Changed("AccountsEmpty");
    w.Changed("AccountsCount");
    // Reads the row texts in the order they are found under AccountList.
    auto texts = [&w] {
      QStringList shown;
      for (auto* row :
           NamedChild(w, "AccountList")->findChildren<QLabel*>(QStringLiteral("AccountRow"))) {
        shown << row->text();
      }
      return shown;
    };
    QCOMPARE(texts(), (QStringList{QStringLiteral("Kestrel"), QStringLiteral("Wren")}));
    QVERIFY(NamedChild(w, "AccountsEmptyText")->isHidden());
    test::Shot(w, QStringLiteral("main-accounts"));
    // Setting the member on the item itself, with no call on the window, is enough to update that
    // row.
    s.lists["AccountRows"][1]->Set("Shown", QStringLiteral("Wren (main)"));
    QCOMPARE(texts(), (QStringList{QStringLiteral("Kestrel"), QStringLiteral("Wren (main)")}));
    // After the first item is removed and the list is reported, only one row remains, still
    // showing its changed text.
    s.lists["AccountRows"].erase(s.lists["AccountRows"].begin());
    w.Changed("AccountRows");
    QCOMPARE(texts(), QStringList{QStringLiteral("Wren (main)")});
  }

  void ChooserPopupOpensAboveItsToggle() {
    FakeSource s = Ready();
    // The handles are kept so that each item's executed commands can be checked separately.
    auto solmere = Item("Name", "Solmere");
    auto veyra = Item("Name", "Veyra");
    s.lists["ChooserEntries"] = {solmere, veyra};
    MainWindow w(&s, nullptr, PlainTemplates());
    w.show();
    auto* toggle = NamedChild<QPushButton>(w, "ChooserButton");
    auto* popup = NamedChild<ChooserPopup>(w, "ChooserPopup");
    QVERIFY(!popup->isVisible());
    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(toggle->isChecked());
    QVERIFY(popup->isVisible());
    // The popup is placed by its toggle's global position: with the toggle's top at y 700, the
    // popup's last row is at 693, because bottom + 1 = 700 - 6.
    const QPoint toggle_top = toggle->mapToGlobal(QPoint(0, 0));
    QCOMPARE(popup->geometry().left(), toggle_top.x());
    QCOMPARE(popup->geometry().bottom() + 1, toggle_top.y() - 6);
    const QList<QPushButton*> entries =
        popup->findChildren<QPushButton*>(QStringLiteral("ChooserEntry"));
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries[1]->text(), QStringLiteral("Veyra"));
    test::Shot(*popup, QStringLiteral("main-chooser-popup"));
    // An entry runs its own command, and the popup closes with the toggle off.
    QTest::mouseClick(entries[1], Qt::LeftButton);
    // Only the clicked item ran ChooseCommand; the window's own source is not involved.
    QCOMPARE(veyra->executed, std::vector<std::string>{"ChooseCommand"});
    QVERIFY(solmere->executed.empty());
    QVERIFY(!popup->isVisible());
    QVERIFY(!toggle->isChecked());
    // The toggle closes it again.
    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(popup->isVisible());
    // Unchecking the toggle from code closes the popup as a click does.
    toggle->setChecked(false);
    QVERIFY(!popup->isVisible());
  }

  void ClickOutsideClosesThePopup() {
    FakeSource s = Ready();
    s.lists["ChooserEntries"] = {Item("Name", "Solmere")};
    MainWindow w(&s, nullptr, PlainTemplates());
    w.show();
    auto* toggle = NamedChild<QPushButton>(w, "ChooserButton");
    auto* popup = NamedChild<ChooserPopup>(w, "ChooserPopup");
    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(popup->isVisible());
    // The open popup holds the pointer: the platform gives it the press over the hero.
    QWidget* hero = NamedChild(w, "Hero");
    const QPoint over_hero = popup->mapFromGlobal(hero->mapToGlobal(hero->rect().center()));
    QTest::mouseClick(popup->windowHandle(), Qt::LeftButton, {}, over_hero);
    QVERIFY(!popup->isVisible());
    QVERIFY(!toggle->isChecked());
    // Closing by an outside click runs no command.
    QVERIFY(s.executed.empty());
  }

  // The list can change under a click of one of its own entries.
  void ListChangingFromItsOwnEntryIsSafe() {
    FakeSource s = Ready();
    s.lists["ChooserEntries"] = {Item("Name", "Solmere")};
    MainWindow w(&s, nullptr, PlainTemplates());
    w.show();
    auto* entry = NamedChild<QPushButton>(w, "ChooserEntry");
    // The handler replaces the whole list during the entry's own click, so the clicked entry is
    // removed while its click is still being handled.
    connect(entry, &QPushButton::clicked, &w, [&] {
      s.lists["ChooserEntries"] = {Item("Name", "Veyra")};
      w.Changed("ChooserEntries");
    });
    QTest::mouseClick(NamedChild<QPushButton>(w, "ChooserButton"), Qt::LeftButton);
    QTest::mouseClick(entry, Qt::LeftButton);
    // Deletes everything scheduled with deleteLater, so the count that follows sees only the live
    // entries.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const auto entries = w.findChildren<QPushButton*>(QStringLiteral("ChooserEntry"));
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0]->text(), QStringLiteral("Veyra"));
  }
};

}  // namespace
}  // namespace kova::ui

KOVA_UI_TEST(kova::ui::PlayBarTest)
#include "play_bar_test.moc"
