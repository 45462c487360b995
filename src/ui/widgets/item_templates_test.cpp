/*
 * Qt tests for the item templates. Each slot builds items from a test model fixture and places
 * them in a 340-pixel Panel laid out like the window's lists. It checks texts, style classes,
 * check states and item data, then saves a screenshot with test::Shot. The account and chooser
 * tests then click the widgets with QTest and check that the view model, the saved settings and
 * the other rows follow.
 */
#include "ui/widgets/item_templates.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QVBoxLayout>

#include "testkit/ui/model_test_support.h"
#include "ui/widgets/painted.h"
#include "ui/widgets/ui_test.h"

namespace kova::ui {
namespace {

using test::Find;

// Converts the view model's std::string values for comparison with widget texts.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// A list panel that shows items the way the window's lists do.
struct Panel {
  // The fixed width makes wrapping labels wrap at a known width. WA_StyledBackground lets a style
  // sheet paint this plain QWidget's background.
  Panel() {
    window.setProperty("kovaWindow", true);
    window.setAttribute(Qt::WA_StyledBackground);
    window.setFixedWidth(340);
    rows = new QVBoxLayout(&window);
  }
  void Show() {
    // adjustSize runs after show so the panel's height fits the laid-out rows before any
    // screenshot.
    window.show();
    window.adjustSize();
  }
  QWidget window;
  QVBoxLayout* rows;
};

class ItemTemplatesTest : public QObject {
  Q_OBJECT

 private slots:
  void NoticeLineWrapsTheNotice() {
    Panel p;
    const QString notice =
        QStringLiteral("The settings could not be saved: the folder is read-only, and so on.");
    QLabel* line = MakeNoticeLine(notice);
    p.rows->addWidget(line);
    p.Show();
    QCOMPARE(line->text(), notice);
    QVERIFY(line->wordWrap());
    // textFormat returns the format set on the label, so this checks only that the line was not
    // switched to rich text.
    QCOMPARE(line->textFormat() == Qt::RichText, false);
    // The colour comes from the line's style sheet and is in the palette once the shown label has
    // been polished.
    QCOMPARE(line->palette().color(QPalette::WindowText), QColor(0xCF, 0xD0, 0xD4));
    test::Shot(p.window, QStringLiteral("item-notice"));
  }

  // Each row shows its account and its labels, keeps exactly the chosen account checked, and
  // checking another row chooses it (saved as the player's choice).
  void AccountRowsFollowTheirAccounts() {
    test::ModelFixture f;
    // The second field is the shown name. Alice has an empty one and so shows her login, as the
    // first expected row confirms.
    f.Seed({{"alice", ""}, {"bob", "Bobby"}});
    core::MainViewModel& m = f.Make();
    Panel p;
    std::vector<AccountRowItem*> rows;
    for (const auto& row : m.AccountRows()) {
      rows.push_back(new AccountRowItem(row));
      p.rows->addWidget(rows.back());
    }
    p.Show();
    struct Expected {
      const char* shown;
      const char* login;
      bool checked;
    };
    // Rows are compared in order against the expected list. The button labels are compared with
    // whatever each row's view object returns now, so the same check still holds after a change of
    // language.
    auto check = [&](std::initializer_list<Expected> expected) {
      int i = 0;
      for (const Expected& e : expected) {
        AccountRowItem& row = *rows[static_cast<std::size_t>(i++)];
        QCOMPARE(Find<QLabel>(row, "AccountShown")->text(), QString::fromUtf8(e.shown));
        QCOMPARE(Find<QLabel>(row, "AccountLogin")->text(), QString::fromUtf8(e.login));
        QCOMPARE(row.Radio().isChecked(), e.checked);
        QCOMPARE(row.EditButton().toolTip(), Q(row.Row()->EditLabel()));
        QCOMPARE(row.EditButton().accessibleName(), Q(row.Row()->EditLabel()));
        QCOMPARE(row.DeleteButton().toolTip(), Q(row.Row()->DeleteLabel()));
        QCOMPARE(row.DeleteButton().accessibleName(), Q(row.Row()->DeleteLabel()));
      }
    };
    check({{"alice", "alice", true}, {"Bobby", "bob", false}});
    // The delete label includes the row's shown name.
    QVERIFY(rows[1]->DeleteButton().toolTip().contains(QStringLiteral("Bobby")));
    QVERIFY(!rows[0]->Radio().autoExclusive());
    QCOMPARE(rows[0]->Radio().property("class").toString(), QStringLiteral("acc"));
    QCOMPARE(rows[1]->DeleteButton().property("class").toString(), QStringLiteral("rowact del"));
    QCOMPARE(Find<IconWidget>(rows[0]->EditButton(), nullptr)->Shape(), "IconEdit");
    test::Shot(p.window, QStringLiteral("item-account-rows"));

    // Point (20,10) lies inside the 37-pixel left margin the row keeps for its indicator, so the
    // click lands on the radio itself.
    QTest::mouseClick(&rows[1]->Radio(), Qt::LeftButton, {}, QPoint(20, 10));
    check({{"alice", "alice", false}, {"Bobby", "bob", true}});
    // The choice is saved to the fixture's settings as the chosen login.
    QCOMPARE(f.Settings().Account(), std::optional<std::string>("bob"));
    // A click on the checked row leaves it checked.
    QTest::mouseClick(&rows[1]->Radio(), Qt::LeftButton, {}, QPoint(20, 10));
    // The second click toggles the non-exclusive radio off, and the row's click handler sets it
    // back on.
    check({{"alice", "alice", false}, {"Bobby", "bob", true}});

    // A change of language reaches the rows' labels.
    m.SetSelectedLanguage(texts::Texts::ForCode("pl"));
    // Shown names and logins do not change with the language, while the check's label comparisons
    // confirm that the tooltips follow the rows' new labels.
    check({{"alice", "alice", false}, {"Bobby", "bob", true}});
  }

  // Grouped entries show their server's heading on the first entry only; the chosen entry
  // carries the class "on" and its label; a click runs the window's handler, then chooses.
  void ChooserEntriesShowTheirGroupsAndChoice() {
    test::ModelFixture f;
    // Two test servers, so at least two entries, as checked below. The entries are read only after
    // the phase is Ready and the chooser is refreshed.
    core::MainViewModel& m = f.Make(&texts::Texts::English(), {test::Solmere(), test::Veyra()});
    m.SetPhase(core::LauncherPhase::Ready);
    m.RefreshChooser();
    Panel p;
    std::vector<ChooserEntryItem*> items;
    std::vector<std::string> clicks;
    for (const auto& entry : m.ChooserEntries()) {
      // Records, by name, which entry is chosen at the moment the handler runs, or an empty string
      // when none is.
      items.push_back(new ChooserEntryItem(entry, [&clicks, &m] {
        clicks.push_back(m.ChosenEntry() ? m.ChosenEntry()->Name() : "");
      }));
      p.rows->addWidget(items.back());
    }
    p.Show();
    QVERIFY(items.size() >= 2);
    for (ChooserEntryItem* item : items) {
      const auto& entry = *item->Entry();
      // isVisible is meaningful here only because the panel has already been shown.
      QCOMPARE(item->Heading().isVisible(), entry.HeaderVisible());
      QCOMPARE(item->Heading().text(), Q(entry.GroupName()));
      QCOMPARE(Find<QLabel>(*item, "ChooserEntryName")->text(), Q(entry.Name()));
      QCOMPARE(Find<QLabel>(*item, "ChooserEntryChosen")->text(), Q(entry.ChosenLabel()));
      QCOMPARE(item->Button().property("class").toString(),
               entry.Chosen() ? QStringLiteral("entry on") : QStringLiteral("entry"));
    }
    QVERIFY(items[0]->Heading().isVisible());
    QVERIFY(items[0]->Entry()->Chosen());
    QCOMPARE(Find<QLabel>(*items[0], "ChooserEntryChosen")->text(),
             QString::fromUtf8(texts::Texts::English().CHOSEN));
    // Only the chosen entry carries a chosen label; the others show an empty one.
    QCOMPARE(Find<QLabel>(*items[1], "ChooserEntryChosen")->text(), QString());
    test::Shot(p.window, QStringLiteral("item-chooser-entries"));

    ChooserEntryItem* other = items.back();
    // Clicks the last entry, which is not the chosen one.
    QTest::mouseClick(&other->Button(), Qt::LeftButton);
    // The handler saw the choice before the entry's command made it.
    QCOMPARE(clicks, std::vector<std::string>{items[0]->Entry()->Name()});
    // The choice may land later, so this polls the event loop for up to 60000 ms.
    QTRY_VERIFY_WITH_TIMEOUT(other->Entry()->Chosen(), 60000);
    // Choosing moves the "on" class from the first entry to the clicked one.
    QCOMPARE(other->Button().property("class").toString(), QStringLiteral("entry on"));
    QCOMPARE(items[0]->Button().property("class").toString(), QStringLiteral("entry"));
  }

  void LanguageNamesInBothLists() {
    QComboBox box;
    QListWidget list;
    for (const texts::Texts* t : texts::Texts::All()) {
      AddLanguageBoxItem(box, *t);
      AddLanguagePickerItem(list, *t);
    }
    // Seven languages, added in the order Texts::All returns them, so index i in both lists
    // matches All()[i].
    QCOMPARE(box.count(), 7);
    QCOMPARE(list.count(), 7);
    for (int i = 0; i < 7; ++i) {
      const texts::Texts& t = *texts::Texts::All()[static_cast<std::size_t>(i)];
      const QString name = QString::fromUtf8(t.NATIVE_NAME.data(), t.NATIVE_NAME.size());
      const QString code = QString::fromUtf8(t.CODE.data(), t.CODE.size());
      QCOMPARE(box.itemText(i), name);
      QCOMPARE(box.itemData(i).toString(), code);
      QCOMPARE(list.item(i)->text(), name);
      QCOMPARE(list.item(i)->data(Qt::UserRole).toString(), code);
      QCOMPARE(list.item(i)->font().pixelSize(), 15);
    }
  }
};

}  // namespace
}  // namespace kova::ui

KOVA_UI_TEST(kova::ui::ItemTemplatesTest)
#include "item_templates_test.moc"
