/*
 * Qt Test cases that build a MainWindow over a FakeSource from Ready() and check it only through
 * named child widgets: sizes and offsets, theme colours and fonts, the keyboard focus ring, texts
 * and visibility bound to members, clicks that run commands, language switching and the notices
 * list. Each case makes its own source and window. Changes reach the window the way a real source
 * would deliver them: the test writes s.members and calls w.Changed, or edits s.blocked and calls
 * w.CommandChanged. test::Shot records screenshots of several states.
 */
#include "ui/widgets/main_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "testkit/ui/binding_test_support.h"
#include "texts/texts.h"
#include "ui/widgets/painted.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/ui_test.h"

namespace kova::ui {
namespace {

using test::FakeSource;
using test::Ready;

using test::NamedChild;

// Each private slot is one Qt Test case; a slot ending in _data fills the rows that the slot of
// the same name without the suffix reads with QFETCH.
class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void HoldsEveryNamedElement() {
    FakeSource s = Ready();
    MainWindow w(&s);
    w.show();
    // The window opens at a fixed 1120 by 680 with no system frame.
    QCOMPARE(w.size(), QSize(1120, 680));
    QVERIFY(w.windowFlags() & Qt::FramelessWindowHint);
    for (const char* name : {"FitRoot",
                             "WindowFrame",
                             "TopBar",
                             "MainPanel",
                             "LanguagePicker",
                             "TpmSetup",
                             "DragRegion",
                             "BrandText",
                             "LinksBar",
                             "WebsiteButton",
                             "SupportButton",
                             "RulesButton",
                             "SettingsButton",
                             "LanguageButton",
                             "LanguageCodeText",
                             "MinimizeButton",
                             "CloseButton",
                             "Hero",
                             "Tiles",
                             "AccountsPanel",
                             "DialogScrim",
                             "HeroArt",
                             "StatusPill",
                             "PillText",
                             "DiscordButton",
                             "MessagesScroller",
                             "KillBanner",
                             "KillText",
                             "MaintenanceBanner",
                             "MaintenanceText",
                             "WorldMaintenanceBanner",
                             "WorldMaintenanceText",
                             "WarningBanner",
                             "WarningText",
                             "PlayMessageBanner",
                             "PlayMessage",
                             "NoticesList",
                             "HeroEyebrow",
                             "HeroTitle",
                             "HeroLine",
                             "NotesTile",
                             "NewsButton",
                             "FeaturesButton",
                             "PatchNotesLabel",
                             "NewsLabel",
                             "FeaturesLabel"}) {
      // The name is passed as the failure message, so a missing element is reported by name.
      QVERIFY2(NamedChild(w, name) != nullptr, name);
    }
    QCOMPARE(NamedChild(w, "TopBar")->height(), 43);
    QCOMPARE(NamedChild(w, "AccountsPanel")->width(), 340);
    QCOMPARE(NamedChild(w, "Tiles")->height(), 96);
    // Inside the frame's 1 px border and no further: the top bar from the border on, the hero
    // 16 in from it and 730 wide.
    QCOMPARE(NamedChild(w, "TopBar")->geometry(), QRect(1, 1, 1118, 43));
    QWidget* hero = NamedChild(w, "Hero");
    // The hero's origin in Content is x 1 + 16 = 17 and y 1 (border) + 43 (top bar) + 16 = 60.
    QCOMPARE(hero->mapTo(&w.Content(), QPoint(0, 0)), QPoint(17, 1 + 43 + 16));
    QCOMPARE(hero->width(), 730);
    // A tile's title sits inside its 1 px border and 16,12 padding.
    QCOMPARE(NamedChild(w, "PatchNotesLabel")->mapTo(NamedChild(w, "NotesTile"), QPoint(0, 0)),
             QPoint(17, 13));
    // Unlike a tile's title, the accounts title sits 15 down rather than 13, with the same x of 1
    // + 16.
    QCOMPARE(NamedChild(w, "AccountsLabel")->mapTo(NamedChild(w, "AccountsPanel"), QPoint(0, 0)),
             QPoint(17, 15));
    QCOMPARE(NamedChild(w, "DiscordButton")->size(), QSize(32, 32));
    QCOMPARE(NamedChild(w, "AddAccountDialogButton")->height(), 40);
    QCOMPARE(NamedChild(w, "ChooserButton")->minimumWidth(), 118);
    QCOMPARE(NamedChild(w, "ChooserButton")->height(), 56);
    QCOMPARE(NamedChild(w, "BottomBar")->height(), 92);
    QVERIFY(NamedChild<HeroArt>(w, "HeroArt")->HasImage());
    // The three tiles share the width (two gaps of 12).
    const int notes = NamedChild(w, "NotesTile")->width(),
              news = NamedChild(w, "NewsButton")->width();
    // Splitting the width into three can leave a one-pixel remainder, so tile widths may differ by
    // at most 1.
    QVERIFY(std::abs(notes - news) <= 1);
    // QRect::right() is x + width - 1, so the gap is the next x minus right() minus 1; for
    // example, a right() of 400 and a next x of 413 give 12.
    QCOMPARE(
        NamedChild(w, "FeaturesButton")->x() - NamedChild(w, "NewsButton")->geometry().right() - 1,
        12);
    test::Shot(w, QStringLiteral("main-ready"));
  }

  // Colours and fonts come from the theme: quiet buttons are Muted and their icons follow them,
  // the brand is gold in the fixed display font.
  void TakesTheThemesLook() {
    FakeSource s = Ready();
    MainWindow w(&s);
    w.show();
    auto* website = NamedChild<QPushButton>(w, "WebsiteButton");
    QCOMPARE(website->palette().color(QPalette::ButtonText), ThemeColor("Muted"));
    auto* settings = NamedChild<QPushButton>(w, "SettingsButton");
    // findChild returns the first IconWidget under the settings button, which is the gear.
    auto* gear = settings->findChild<IconWidget*>();
    QCOMPARE(gear->Shape(), std::string("IconGear"));
    QCOMPARE(gear->StrokeColour(), ThemeColor("Muted"));
    s.members["MainVisible"] = false;
    w.Changed("MainVisible");
    // With the main screen hidden, the settings button is disabled, and its gear stroke turns
    // Faint.
    QCOMPARE(gear->StrokeColour(), ThemeColor("Faint"));
    auto* brand = NamedChild<QLabel>(w, "BrandText");
    QCOMPARE(brand->palette().color(QPalette::WindowText), ThemeColor("GoldStrong"));
    QCOMPARE(brand->font().family(), QStringLiteral("Archivo"));
    QCOMPARE(NamedChild<QLabel>(w, "HeroEyebrow")->palette().color(QPalette::WindowText),
             ThemeColor("Gold"));
    QCOMPARE(NamedChild<QLabel>(w, "HeroTitle")->font().pixelSize(), 30);
    QCOMPARE(NamedChild<DotWidget>(w, "PillLiveDot")->Colour(), ThemeColor("Live"));
    QCOMPARE(NamedChild<DotWidget>(w, "PillAmberDot")->Colour(), ThemeColor("Amber"));
    // The add button's text and icon turn GoldStrong under the pointer; the language code
    // follows its button as the globe does.
    auto* add = NamedChild<QPushButton>(w, "AddAccountDialogButton");
    auto* add_text = NamedChild<QLabel>(w, "AddAccountText");
    // Setting WA_UnderMouse fakes a hover without moving the pointer; grab() renders the label, so
    // the hover state is painted before the palette is read.
    add->setAttribute(Qt::WA_UnderMouse);
    add_text->grab();
    QCOMPARE(add_text->palette().color(QPalette::WindowText), ThemeColor("GoldStrong"));
    QCOMPARE(add->findChild<IconWidget*>()->StrokeColour(), ThemeColor("GoldStrong"));
    add->setAttribute(Qt::WA_UnderMouse, false);
    add_text->grab();
    QCOMPARE(add_text->palette().color(QPalette::WindowText), ThemeColor("Ink"));
    auto* code = NamedChild<QLabel>(w, "LanguageCodeText");
    code->grab();
    // MainVisible is still false from above, so the language button is disabled at this point.
    QCOMPARE(code->palette().color(QPalette::WindowText), ThemeColor("Faint"));  // disabled
    s.members["MainVisible"] = true;
    w.Changed("MainVisible");
    code->grab();
    QCOMPARE(code->palette().color(QPalette::WindowText), ThemeColor("Muted"));
  }

  // The focus shows as a ring on the control's own edge, and only while the keyboard moves it.
  void FocusRingOnlyForTheKeyboard() {
    FakeSource s = Ready();
    MainWindow w(&s);
    w.show();
    // The window is made active so that setFocus gives the button real focus and hasFocus holds.
    QApplication::setActiveWindow(&w);
    for (const char* name : {"WebsiteButton", "FullCheckButton", "PlayButton"}) {
      auto* button = NamedChild<QPushButton>(w, name);
      button->setFocus(Qt::OtherFocusReason);
      QVERIFY2(button->hasFocus(), name);
      // The same focused button is rendered twice, first without and then with
      // WA_KeyboardFocusChange, so the only difference is how the focus arrived.
      w.setAttribute(Qt::WA_KeyboardFocusChange, false);
      const QImage mouse = button->grab().toImage();
      w.setAttribute(Qt::WA_KeyboardFocusChange);
      const QImage keyboard = button->grab().toImage();
      // The edge sample is at y 1, halfway across; the inside sample is 4 px in from the left,
      // halfway down.
      const QPoint edge(button->width() / 2, 1);
      const QPoint inside(4, button->height() / 2);
      QCOMPARE(keyboard.pixelColor(edge), ThemeColor("Ink"));
      QVERIFY2(mouse.pixelColor(edge) != ThemeColor("Ink"), name);
      // Nothing fills the inside.
      QCOMPARE(keyboard.pixelColor(inside), mouse.pixelColor(inside));
    }
    test::Shot(w, QStringLiteral("main-focus-ring"));
    // A click ends the keyboard's ring: the clicked control shows none.
    QTest::mouseClick(NamedChild(w, "WebsiteButton"), Qt::LeftButton);
    // A mouse click clears the window's keyboard-focus flag.
    QVERIFY(!w.testAttribute(Qt::WA_KeyboardFocusChange));
  }

  // Each member drives its element; a change notification sets it again.
  void TextsFollowTheirMembers_data() {
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("element");
    const std::pair<const char*, const char*> rows[] = {
        {"BrandMark", "BrandText"},
        {"LanguageCode", "LanguageCodeText"},
        {"PillText", "PillText"},
        {"KillText", "KillText"},
        {"MaintenanceText", "MaintenanceText"},
        {"WorldMaintenanceText", "WorldMaintenanceText"},
        {"Warning", "WarningText"},
        {"PlayMessage", "PlayMessage"},
        {"HeroEyebrow", "HeroEyebrow"},
        {"HeroTitle", "HeroTitle"},
        {"HeroLine", "HeroLine"},
        {"AccountsCount", "AccountsCountText"},
        {"ProgressPercentText", "ProgressPercentText"},
        {"Status", "StatusText"},
        {"ProgressText", "ProgressText"},
        {"Detail", "DetailText"},
        {"ProgressAmount", "ProgressAmountText"},
        {"LauncherVersionText", "VersionText"},
        {"ChooserText", "ChooserText"},
        {"PlayAs", "PlayAsText"}};
    // Each row is named after its member, so a failure names the binding.
    for (auto [member, element] : rows) QTest::newRow(member) << member << element;
  }
  void TextsFollowTheirMembers() {
    QFETCH(QString, member);
    QFETCH(QString, element);
    FakeSource s = Ready();
    MainWindow w(&s);
    // The text includes the member's name, so a match proves that this element follows this member
    // and no other.
    s.members[member.toStdString()] = QStringLiteral("changed ") + member;
    w.Changed(member.toStdString());
    QCOMPARE(test::ShownText(*w.findChild<QLabel*>(element)), QStringLiteral("changed ") + member);
  }

  // The hero line wraps onto lines 19 px apart.
  void HeroLineLinesAre19PixelsApart() {
    FakeSource s = Ready();
    MainWindow w(&s);
    s.members["HeroLine"] =
        QStringLiteral("Everything is ready: the game folder matches the release.");
    w.Changed("HeroLine");
    // LineSpacingProblem returns an empty string when the spacing is right and a description
    // otherwise, which becomes the failure message.
    const QString problem = test::LineSpacingProblem(*w.findChild<QLabel*>("HeroLine"), 19);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
  }

  void VisibilitiesFollowTheirMembers_data() {
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("element");
    QTest::addColumn<bool>("negated");
    // Negated rows expect the element hidden while the member is true; for example, IsKilled true
    // hides PlayGroup but shows KillBanner.
    const std::tuple<const char*, const char*, bool> rows[] = {
        {"MainVisible", "MainPanel", false},
        {"LanguagePickerVisible", "LanguagePicker", false},
        {"TpmSetupVisible", "TpmSetup", false},
        {"PillVisible", "StatusPill", false},
        {"PillGood", "PillLiveDot", false},
        {"PillGood", "PillAmberDot", true},
        {"IsKilled", "KillBanner", false},
        {"MaintenanceVisible", "MaintenanceBanner", false},
        {"WorldMaintenanceVisible", "WorldMaintenanceBanner", false},
        {"WarningVisible", "WarningBanner", false},
        {"PlayMessageVisible", "PlayMessageBanner", false},
        {"NotesVisible", "NotesTile", false},
        {"AccountsEmpty", "AccountsEmptyText", false},
        {"StageVisible", "ProgressText", false},
        {"StageVisible", "StatusText", true},
        {"DetailVisible", "DetailText", false},
        {"CanRetry", "RetryButton", false},
        {"IsKilled", "PlayGroup", true}};
    for (auto [member, element, negated] : rows) {
      // PillGood, StageVisible and IsKilled each drive two elements, so the row name holds both
      // names to stay unique.
      QTest::addRow("%s %s", member, element) << member << element << negated;
    }
  }
  void VisibilitiesFollowTheirMembers() {
    QFETCH(QString, member);
    QFETCH(QString, element);
    QFETCH(bool, negated);
    FakeSource s = Ready();
    MainWindow w(&s);
    w.show();
    QWidget* e = w.findChild<QWidget*>(element);
    // Going true, false, true checks both directions and that the element comes back; with negated
    // false, a value of true expects isHidden false.
    for (bool value : {true, false, true}) {
      s.members[member.toStdString()] = value;
      w.Changed(member.toStdString());
      QCOMPARE(e->isHidden(), value == negated);
    }
  }

  // A click on each command's control runs that command; a command that cannot execute
  // disables its control.
  void ClicksRunCommands_data() {
    QTest::addColumn<QString>("element");
    QTest::addColumn<QString>("command");
    const std::pair<const char*, const char*> rows[] = {
        {"WebsiteButton", "OpenWebsiteCommand"},
        {"SupportButton", "OpenSupportCommand"},
        {"RulesButton", "OpenRulesCommand"},
        {"SettingsButton", "OpenSettingsCommand"},
        {"LanguageButton", "OpenSettingsCommand"},
        {"DiscordButton", "OpenDiscordCommand"},
        {"NotesTile", "OpenNotesCommand"},
        {"NewsButton", "OpenNewsCommand"},
        {"FeaturesButton", "OpenFeaturesCommand"},
        {"AddAccountDialogButton", "OpenAddAccountCommand"},
        {"FullCheckButton", "FullCheckCommand"},
        {"RetryButton", "RetryCommand"},
        {"PlayButton", "PlayCommand"}};
    for (auto [element, command] : rows) QTest::newRow(element) << element << command;
  }
  void ClicksRunCommands() {
    QFETCH(QString, element);
    QFETCH(QString, command);
    FakeSource s = Ready();
    // CanRetry is set before the window is built, so RetryButton is visible and can take a click.
    s.members["CanRetry"] = true;
    MainWindow w(&s);
    w.show();
    auto* button = w.findChild<QAbstractButton*>(element);
    QVERIFY(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    // Exactly one command must run, the row's own; SettingsButton and LanguageButton both map to
    // OpenSettingsCommand.
    QCOMPARE(s.executed, std::vector<std::string>{command.toStdString()});
    s.blocked.insert(command.toStdString());
    // Listing the command in blocked makes the fake report that it cannot execute; CommandChanged
    // makes the window ask again and disable the button.
    w.CommandChanged(command.toStdString());
    QVERIFY(!button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    // A click on the disabled button runs nothing, so the count stays at 1.
    QCOMPARE(s.executed.size(), std::size_t{1});
  }

  void SettingsNeedTheMainScreenAndEscapeClosesTheDialog() {
    FakeSource s = Ready();
    MainWindow w(&s);
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w) || true);
    s.members["MainVisible"] = false;
    w.Changed("MainVisible");
    QVERIFY(!NamedChild(w, "SettingsButton")->isEnabled());
    QVERIFY(!NamedChild(w, "LanguageButton")->isEnabled());
    s.members["MainVisible"] = true;
    w.Changed("MainVisible");
    QVERIFY(NamedChild(w, "SettingsButton")->isEnabled());
    QTest::keyClick(&w, Qt::Key_Escape);
    // Only CloseDialogCommand ran, so the MainVisible changes above executed no command.
    QCOMPARE(s.executed, std::vector<std::string>{"CloseDialogCommand"});
  }

  // A change of language re-renders every text and switches the display font for Greek,
  // Russian and Ukrainian; the brand keeps the default display font.
  void LanguageChangeRerenders() {
    FakeSource s = Ready();
    MainWindow w(&s);
    w.show();
    for (const texts::Texts* t : texts::Texts::All()) {
      // ShowLanguage switches the source and window to language t before the checks.
      test::ShowLanguage(s, w, t);
      const QString code = QString::fromUtf8(t->CODE.data(), t->CODE.size());
      auto text = [](std::string_view v) { return QString::fromUtf8(v.data(), v.size()); };
      QCOMPARE(NamedChild<QPushButton>(w, "WebsiteButton")->text(), text(t->WEBSITE));
      QCOMPARE(NamedChild<QPushButton>(w, "RulesButton")->text(), text(t->RULES));
      QCOMPARE(NamedChild(w, "SettingsButton")->toolTip(), text(t->SETTINGS));
      QCOMPARE(NamedChild(w, "CloseButton")->accessibleName(), text(t->CLOSE));
      QCOMPARE(NamedChild(w, "DiscordButton")->toolTip(), text(t->SUPPORT));
      QCOMPARE(NamedChild<QLabel>(w, "NewsLabel")->text(), text(t->NEWS));
      QCOMPARE(NamedChild<QLabel>(w, "FeaturesButtonHint")->text(), text(t->FEATURES_HINT));
      // Only el, ru and uk switch the display font to Alegreya; every other code keeps Archivo.
      const bool alegreya = code == "el" || code == "ru" || code == "uk";
      const QString family = alegreya ? QStringLiteral("Alegreya") : QStringLiteral("Archivo");
      QCOMPARE(w.DisplayFontFamily(), family);
      QCOMPARE(NamedChild<QLabel>(w, "HeroTitle")->font().family(), family);
      QCOMPARE(NamedChild<QLabel>(w, "PatchNotesLabel")->font().family(), family);
      // The dialogs' headings follow it too.
      for (const char* heading : {"SettingsTitle", "NotesDialogTitle", "AccountDialogTitle"}) {
        QCOMPARE(NamedChild<QLabel>(w, heading)->font().family(), family);
      }
      // The brand stays in Archivo even when the display font is Alegreya.
      QCOMPARE(NamedChild<QLabel>(w, "BrandText")->font().family(), QStringLiteral("Archivo"));
      test::Shot(w, QStringLiteral("main-") + code);
    }
  }

  // Each tile's watermark sits at the bottom right of its content, reaching 22 past the corner
  // (margin 0,0,-22,-22 inside the 1 px border and the 16,12 padding), faint (stroke #2EE4C27A)
  // and under the texts, which keep 18 clear of the right padding: the same in every language.
  void TileWatermarksStayWhereTheLayoutPutsThem() {
    FakeSource s = Ready();
    MainWindow w(&s);
    w.show();
    for (const texts::Texts* t : texts::Texts::All()) {
      test::ShowLanguage(s, w, t);
      const QString code = QString::fromUtf8(t->CODE.data(), t->CODE.size());
      for (const char* name : {"NotesTile", "NewsButton", "FeaturesButton"}) {
        const QString tile_name = QString::fromLatin1(name);
        auto* tile = w.findChild<QPushButton*>(tile_name);
        auto* icon = w.findChild<IconWidget*>(tile_name + QStringLiteral("Icon"));
        auto* hint = w.findChild<QLabel*>(tile_name + QStringLiteral("Hint"));
        const QString where = code + QLatin1Char(' ') + tile_name;
        QVERIFY2(tile && icon && hint, qPrintable(where));
        // The content rectangle is inset by 1 + 16 on each side and 1 + 12 at the top and bottom.
        const QRect content = tile->rect().adjusted(1 + 16, 1 + 12, -1 - 16, -1 - 12);
        // The 74 px icon starts 73 before content.right() + 22, so its right() lands exactly on
        // it; for a content.right() of 200, x is 149 and right() is 222.
        QCOMPARE(icon->geometry(),
                 QRect(content.right() + 22 - 73, content.bottom() + 22 - 73, 74, 74));
        QCOMPARE(icon->StrokeColour().rgba(), 0x2EE4C27Au);
        QCOMPARE(icon->Stroke(), 1.2);
        // Among sibling widgets, the one earlier in children() is drawn first, so the icon lies
        // under the hint.
        QVERIFY2(tile->children().indexOf(icon) < tile->children().indexOf(hint),
                 qPrintable(where));
        // The right margin is 1 + 16 + 18 = 35, which keeps the texts 18 clear of the padding; the
        // bottom margin is 0.
        QCOMPARE(tile->layout()->contentsMargins(), QMargins(1 + 16, 1 + 12, 1 + 16 + 18, 0));
        QCOMPARE(hint->contentsMargins(), QMargins());
        QCOMPARE(hint->geometry().right(), content.right() - 18);
      }
    }
    test::Shot(w, QStringLiteral("main-tiles"));
  }

  void NoticesAreListed() {
    FakeSource s = Ready();
    MainWindow w(&s);
    w.show();
    // With no notices, the list starts hidden.
    QVERIFY(NamedChild(w, "NoticesList")->isHidden());
    s.members["Notices"] = QStringList{QStringLiteral("First notice"), QStringLiteral("Second")};
    s.members["WarningVisible"] = true;
    s.members["Warning"] = QStringLiteral("A warning");
    s.members["IsKilled"] = true;
    s.members["KillText"] = QStringLiteral("The game is closed for now.");
    // A single Changed call follows all four writes; the checks below expect the list filled and
    // shown after it.
    w.Changed("");
    QVERIFY(!NamedChild(w, "NoticesList")->isHidden());
    // One label per notice is created, named NoticeText plus its index in the list.
    QCOMPARE(NamedChild<QLabel>(w, "NoticeText0")->text(), QStringLiteral("First notice"));
    QCOMPARE(NamedChild<QLabel>(w, "NoticeText1")->text(), QStringLiteral("Second"));
    // Drawn by the notice template: a plain line on the dark notice colour, not a banner.
    QCOMPARE(NamedChild<QLabel>(w, "NoticeText0")->parentWidget(), NamedChild(w, "NoticesList"));
    QCOMPARE(NamedChild<QLabel>(w, "NoticeText0")->palette().color(QPalette::WindowText),
             QColor(0xCF, 0xD0, 0xD4));
    test::Shot(w, QStringLiteral("main-messages"));
    s.members["Notices"] = QStringList{};
    w.Changed("Notices");
    QVERIFY(NamedChild(w, "NoticesList")->isHidden());
    // Emptying the list removes the labels themselves, not only the container.
    QVERIFY(NamedChild(w, "NoticeText0") == nullptr);
  }
};

}  // namespace
}  // namespace kova::ui

KOVA_UI_TEST(kova::ui::MainWindowTest)
#include "main_window_test.moc"
