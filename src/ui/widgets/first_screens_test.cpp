#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>

#include "testkit/ui/model_test_support.h"
#include "ui/widgets/language_picker.h"
#include "ui/widgets/tpm_setup_screen.h"
#include "ui/widgets/ui_test.h"

namespace kova::ui {
namespace {

using test::Find;

QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The frame's second row as the main window lays it out: the two screens over a stand-in main
// panel, and the window's own Escape binding (it closes dialogs).
class Screens {
 public:
  explicit Screens(test::ModelFixture& fixture) {
    window.setProperty("kovaWindow", true);
    window.setAttribute(Qt::WA_StyledBackground);
    window.setFixedSize(1120, 636);
    auto* stack = new QVBoxLayout(&window);
    main_panel = new QPushButton(QStringLiteral("main panel"));
    main_panel->setObjectName(QStringLiteral("MainPanel"));
    fixture.Bind().Visible(*main_panel, "MainVisible");
    stack->addWidget(main_panel);
    picker = new LanguagePicker(fixture.Bind());
    stack->addWidget(picker);
    tpm = new TpmSetupScreen(fixture.Bind());
    stack->addWidget(tpm);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), &window);
    QObject::connect(escape, &QShortcut::activated, [this] { ++window_escapes; });
    window.show();
    // Key gestures reach only the active window.
    QApplication::setActiveWindow(&window);
    active = QApplication::activeWindow() == &window;
  }

  QWidget window;
  QPushButton* main_panel;
  LanguagePicker* picker;
  TpmSetupScreen* tpm;
  int window_escapes = 0;
  bool active = false;
};

class FirstScreensTest : public QObject {
  Q_OBJECT

 private slots:
  // The first run: every language by its own name; choosing one re-renders the picker's own
  // texts at once; Continue saves it and gives the row to the main panel.
  void LanguagePickerChoosesAndContinues() {
    test::ModelFixture f;
    core::MainViewModel& m = f.Make(nullptr);
    Screens s(f);
    QVERIFY(s.picker->isVisible());
    QVERIFY(!s.main_panel->isVisible());
    QVERIFY(!s.tpm->isVisible());
    auto* list = Find<QListWidget>(s.window, "LanguageList");
    QCOMPARE(list->count(), 7);
    for (int i = 0; i < list->count(); ++i) {
      const texts::Texts* t = texts::Texts::All()[static_cast<std::size_t>(i)];
      QCOMPARE(list->item(i)->text(), Q(t->NATIVE_NAME));
      QCOMPARE(list->item(i)->font().pixelSize(), 15);
    }
    QCOMPARE(Find<QLabel>(s.window, "LanguagePickerBrand")->text(),
             QString::fromStdString(m.BrandMark()));
    QCOMPARE(Find(s.window, "LanguagePickerStack")->width(), 420);
    QCOMPARE(list->currentItem()->text(), Q(m.T().NATIVE_NAME));
    // Rows of 40 inside the list's rounded edge, none touching it, all showing at once.
    for (int i = 0; i < list->count(); ++i) {
      const QRect row = list->visualItemRect(list->item(i));
      QCOMPARE(row.height(), 40);
      QVERIFY(list->viewport()->mapTo(list, row.topLeft()).y() >= 4);
      QVERIFY(list->viewport()->mapTo(list, row.bottomRight()).y() <= list->height() - 5);
      QCOMPARE(list->item(i)->font().family(), QStringLiteral("Inter"));
    }
    test::Shot(s.window, QStringLiteral("language-picker"));

    // Picking any language moves nothing under the pointer: the title and the hint keep the
    // height of their longest language.
    auto* go = Find(s.window, "LanguageContinueButton");
    const auto places = [&] {
      for (int pass = 0; pass < 10; ++pass) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      }
      // Continue is as wide as its text, centred: only its height must hold.
      return std::pair(list->mapTo(&s.window, QPoint(0, 0)), go->mapTo(&s.window, QPoint(0, 0)).y());
    };
    const auto english = places();
    for (int i = 0; i < list->count(); ++i) {
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                        list->visualItemRect(list->item(i)).center());
      QCOMPARE(&m.T(), texts::Texts::All()[static_cast<std::size_t>(i)]);
      QCOMPARE(places(), english);
    }

    const texts::Texts& ru = *texts::Texts::ForCode("ru");
    for (int i = 0; i < list->count(); ++i) {
      if (list->item(i)->data(Qt::UserRole).toString() == QStringLiteral("ru")) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(i)).center());
      }
    }
    QCOMPARE(&m.T(), &ru);
    QCOMPARE(Find<QLabel>(s.window, "ChooseLanguageText")->text(), Q(ru.CHOOSE_LANGUAGE));
    QCOMPARE(Find<QLabel>(s.window, "ChooseLanguageLater")->text(), Q(ru.CHOOSE_LANGUAGE_LATER));
    QCOMPARE(Find<QPushButton>(s.window, "LanguageContinueButton")->text(),
             Q(ru.LANGUAGE_CONTINUE));
    QCOMPARE(f.Settings().Language(), nullptr);  // saved only on Continue
    test::Shot(s.window, QStringLiteral("language-picker-russian"));

    QTest::mouseClick(Find(s.window, "LanguageContinueButton"), Qt::LeftButton);
    QVERIFY(!s.picker->isVisible());
    QVERIFY(s.main_panel->isVisible());
    QCOMPARE(f.Settings().Language(), &ru);
  }

  // Enter answers Continue and Escape answers Not now while the question shows, anywhere in the
  // window; while it does not show, neither key reaches its buttons.
  void TpmQuestionAnswersByButtonAndKey() {
    struct Case {
      const char* how;
      bool answer;
    };
    const Case cases[] = {
        {"continue button", true}, {"back button", false}, {"enter", true}, {"escape", false}};
    for (const Case& c : cases) {
      test::ModelFixture f;
      core::MainViewModel& m = f.Make();
      Screens s(f);
      QVERIFY(s.active);
      QVERIFY(!s.tpm->isVisible());
      // No question: the keys go to the window as usual.
      QTest::keyClick(&s.window, Qt::Key_Escape);
      QCOMPARE(s.window_escapes, 1);
      QTest::keyClick(&s.window, Qt::Key_Return);
      QVERIFY(f.Recorded().executed.empty());

      Task<bool> asked = m.Tpm().Ask(CancelToken());
      QVERIFY(s.tpm->isVisible());
      QVERIFY(!s.main_panel->isVisible());
      QCOMPARE(Find<QLabel>(s.window, "TpmSetupTitle")->text(), Q(m.T().TPM_SETUP_TITLE));
      QCOMPARE(Find<QLabel>(s.window, "TpmSetupOnce")->text(), Q(m.T().TPM_SETUP_ONCE));
      QCOMPARE(Find(s.window, "TpmSetupStack")->width(), 560);
      if (std::string_view(c.how) == "enter") test::Shot(s.window, QStringLiteral("tpm-setup"));

      const std::string how = c.how;
      if (how == "continue button") {
        QTest::mouseClick(Find(s.window, "TpmContinueButton"), Qt::LeftButton);
      } else if (how == "back button") {
        QTest::mouseClick(Find(s.window, "TpmBackButton"), Qt::LeftButton);
      } else {
        // From a widget elsewhere in the window, as a player would with the focus anywhere.
        s.main_panel->setFocus();
        QTest::keyClick(how == "enter" ? static_cast<QWidget*>(s.tpm) : &s.window,
                        how == "enter" ? Qt::Key_Return : Qt::Key_Escape);
      }
      QVERIFY2(asked.IsDone(), c.how);
      QCOMPARE(asked.Result(), c.answer);
      QCOMPARE(s.window_escapes, 1);
      QVERIFY(!s.tpm->isVisible());
      QVERIFY(s.main_panel->isVisible());
      // The screen is gone: Enter presses nothing again.
      f.Recorded().executed.clear();
      QTest::keyClick(&s.window, Qt::Key_Return);
      QVERIFY(f.Recorded().executed.empty());
    }
  }
};

}  // namespace
}  // namespace kova::ui

KOVA_UI_TEST(kova::ui::FirstScreensTest)
#include "first_screens_test.moc"
