// The password typed into the account dialog reaches the view model through the window's binding
// without leaving a copy in freed memory, the UI toolkit's included: every block freed while the
// binding writes it is searched for it. (The text field's own buffers, which hold what the player
// typed, are the toolkit's and outside the launcher's reach.)
#include <gtest/gtest.h>

// The view model's headers come before Qt's, which make "signals" a macro.
// clang-format off
#include "core/main_view_model.h"
#include "testkit/core/main_view_model_test_support.h"
// clang-format on

#include <QCoreApplication>
#include <QString>

#include "testkit/base/freed_memory_scan.h"
#include "ui/widgets/dialog_members.h"
#include "ui/widgets/observable_source.h"
#include "ui/widgets/qt_dispatcher.h"

namespace kova::ui {
namespace {

class DialogMembersSecretTest : public ::testing::Test, public core::test_support::ViewModelFixture {};

TEST_F(DialogMembersSecretTest, TheTypedPasswordReachesTheModelWithoutACopy) {
  if (!testkit::FreedMemoryScan::SeesEveryFree()) {
    GTEST_SKIP() << "the UI toolkit's frees are seen only in builds with the address sanitizer";
  }
  int argc = 1;
  char name[] = "kova_ui_secret_tests";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  QtDispatcher ui;
  auto model = Make();
  core::MainViewModel* view_model = model.get();
  ObservableSource source(*model, ui,
                          [view_model]() -> const texts::Texts& { return view_model->T(); });
  AddDialogMembers(source, *model);
  model->OpenAddAccountCommand().Execute();
  // The longest password there is (16), with a letter outside ASCII: its UTF-8 is what the view
  // model keeps, and what the scan looks for.
  const QString typed = QStringLiteral("Typed-Pass-0123\u00E9");
  const std::string utf8 = "Typed-Pass-0123\xC3\xA9";
  {
    testkit::FreedMemoryScan scan({utf8}, /*every_free=*/true);
    scan.Start();
    for (int length = 1; length <= typed.size(); ++length) {
      source.Write("NewAccountPassword", QVariant(typed.left(length)));
    }
    EXPECT_EQ(model->NewAccountPassword(), utf8);
    model->CloseDialogCommand().Execute();
    EXPECT_EQ(scan.Stop(), 0);
  }
}

}  // namespace
}  // namespace kova::ui
