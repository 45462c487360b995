// A password typed into the main window's account dialog, over the view model as the module
// composes them, leaves no copy in freed memory, the UI toolkit's included: every block freed
// from the first keystroke until the window and its view model are gone is searched for any four
// characters of the password in a row, in UTF-16 and in UTF-8. The password box is the one holder
// of what was typed; the view model keeps its own UTF-8 copy, which it wipes.
#include <gtest/gtest.h>

// The view model's headers come before Qt's, which make "signals" a macro.
// clang-format off
#include "core/main_view_model.h"
#include "testkit/core/main_view_model_test_support.h"
// clang-format on

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/dispatcher.h"
#include "base/text.h"
#include "testkit/base/freed_memory_scan.h"
#include "testkit/ui/offscreen_screen.h"
#include "ui/widgets/item_templates.h"
#include "ui/widgets/main_view_model_source.h"
#include "ui/widgets/main_window.h"
#include "ui/widgets/observable_source.h"
#include "ui/widgets/qt_dispatcher.h"
#include "ui/widgets/theme.h"

namespace kova::ui {
namespace {

// What the player does in the dialog, after it opened with the login typed.
enum class Step {
  kType,              // the password, key by key
  kTypeAllButFirst,   // the password without its first character
  kTypeFirstAtStart,  // Home, then the password's first character
  kSave,              // the dialog's Save button
  kCancel,            // the dialog's Cancel button
  kReopen,            // the dialog opened again, the login typed again
};

struct Case {
  const char* name;
  // No four characters of it in a row are in any text of the window.
  const char16_t* password;
  std::vector<Step> steps;  // then the window and the view model go
  bool saved;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class DialogPasswordSecretTest : public ::testing::TestWithParam<Case>,
                                 public core::test_support::ViewModelFixture {};

void Key(QLineEdit& box, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
         const QString& text = {}) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
  QCoreApplication::sendEvent(&box, &press);
}

// As the keyboard gives each character to the focused box.
void Type(QLineEdit& box, std::u16string_view text) {
  for (char16_t c : text) Key(box, Qt::Key_unknown, Qt::NoModifier, QString(QChar(c)));
}

// Every four characters of `password` in a row, in UTF-16 and in UTF-8.
std::vector<std::string> Needles(std::u16string_view password) {
  std::vector<std::string> needles;
  for (std::size_t i = 0; i + 4 <= password.size(); ++i) {
    const std::u16string_view four = password.substr(i, 4);
    needles.emplace_back(reinterpret_cast<const char*>(four.data()), four.size() * 2);
    needles.push_back(text::Utf16ToUtf8(four));
  }
  return needles;
}

TEST_P(DialogPasswordSecretTest, TheTypedPasswordLeavesNoCopyBehind) {
  if (!testkit::FreedMemoryScan::SeesEveryFree()) {
    GTEST_SKIP() << "the UI toolkit's frees are seen only in builds with the address sanitizer";
  }
  const std::u16string_view password = GetParam().password;
  const std::string utf8 = text::Utf16ToUtf8(password);
  test::LargeOffscreenScreen screen;
  int argc = 1;
  char name[] = "kova_ui_secret_tests";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  InstallTheme(app);
  QtDispatcher ui;
  DispatcherScope scope(&ui);
  std::unique_ptr<core::MainViewModel> model = Make();
  core::MainViewModel* view_model = model.get();
  auto source = std::make_unique<ObservableSource>(
      *model, ui, [view_model]() -> const texts::Texts& { return view_model->T(); });
  AddMainViewModelMembers(*source, *model);
  auto window = std::make_unique<MainWindow>(source.get(), nullptr, MainViewModelTemplates());
  MainWindow* shown = window.get();
  source->Listen([shown](std::string_view m) { shown->Changed(m); },
                 [shown](std::string_view c) { shown->CommandChanged(c); });
  window->show();
  QCoreApplication::processEvents();
  auto* login = window->findChild<QLineEdit*>(QStringLiteral("NewAccountName"));
  auto* box = window->findChild<QLineEdit*>(QStringLiteral("NewAccountPassword"));
  ASSERT_TRUE(login && box);
  auto click = [&](const char* button) {
    window->findChild<QPushButton*>(QString::fromLatin1(button))->click();
  };
  model->OpenAddAccountCommand().Execute();
  Type(*login, u"carol");

  testkit::FreedMemoryScan scan(Needles(password), /*every_free=*/true);
  scan.Start();
  for (Step step : GetParam().steps) {
    switch (step) {
      case Step::kType:
        Type(*box, password);
        EXPECT_EQ(model->NewAccountPassword(), utf8);
        break;
      case Step::kTypeAllButFirst:
        Type(*box, password.substr(1));
        break;
      case Step::kTypeFirstAtStart:
        Key(*box, Qt::Key_Home);
        Type(*box, password.substr(0, 1));
        EXPECT_EQ(model->NewAccountPassword(), utf8);
        break;
      case Step::kSave:
        click("AddAccountButton");
        EXPECT_FALSE(model->AccountDialogVisible());
        EXPECT_TRUE(box->text().isEmpty());
        break;
      case Step::kCancel:
        click("AccountCancelButton");
        EXPECT_FALSE(model->AccountDialogVisible());
        EXPECT_TRUE(box->text().isEmpty());
        break;
      case Step::kReopen:
        model->OpenAddAccountCommand().Execute();
        Type(*login, u"carol");
        break;
    }
  }
  // The window goes before the view model it reads.
  window.reset();
  source.reset();
  model.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(scan.Stop(), 0);

  if (GetParam().saved) {
    EXPECT_EQ(SavedAccounts(), std::vector<std::string>{"carol/"});
    EXPECT_EQ(SavedPassword("carol"), utf8);
  } else {
    EXPECT_TRUE(SavedAccounts().empty());
  }
}

// The longest password there is (16 characters); one with a letter outside ASCII, which the
// view model keeps as two bytes of UTF-8 (and would refuse to save).
constexpr const char16_t* kPassword = u"Qv7#Kx9!Wm2$Zr5%";
using enum Step;
INSTANTIATE_TEST_SUITE_P(
    Flows, DialogPasswordSecretTest,
    ::testing::Values(
        Case{"Saved", kPassword, {kType, kSave}, true},
        Case{"Cancelled", u"Qv7#Kx9!Wm2$Zr5\u00E9", {kType, kCancel}, false},
        Case{"WindowClosedWithTheDialogOpen", kPassword, {kType}, false},
        Case{"CancelledThenTypedAgain", kPassword, {kType, kCancel, kReopen, kType, kSave}, true},
        Case{"MendedAtItsStart", kPassword, {kTypeAllButFirst, kTypeFirstAtStart, kSave}, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kova::ui
