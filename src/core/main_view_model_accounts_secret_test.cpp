// A typed password must leave no copy behind in freed memory, whether the account is saved, its
// password changed, or the dialog closed or retyped: every block freed from the first keystroke
// until the window's model is gone is searched for it. (The window's own text field, in the UI
// toolkit's memory, is outside this scan.)
#include <gtest/gtest.h>

#include "core/main_view_model.h"
#include "testkit/base/freed_memory_scan.h"
#include "testkit/core/main_view_model_test_support.h"

namespace kova::core {
namespace {

// The longest password there is (16): long enough to live on the heap, not inside the string.
constexpr const char* kPassword = "Typed-Pass-01234";

enum class Ending { kSaved, kEdited, kClosed, kRetyped };

struct Case {
  const char* name;
  Ending ending;
};

class AccountSecretTest : public ::testing::TestWithParam<Case>,
                          public test_support::ViewModelFixture {};

TEST_P(AccountSecretTest, LeavesNoCopyOfThePassword) {
  Seed({{"alice", ""}});
  auto model = Make();
  std::string typed = kPassword;
  std::string other = "Other-Pass-98765";
  if (GetParam().ending == Ending::kEdited) {
    model->AccountRows()[0]->EditCommand().Execute();
  } else {
    model->OpenAddAccountCommand().Execute();
    model->SetNewAccountName("carol");
  }
  ASSERT_TRUE(model->AccountDialogVisible());
  // A cleared string overwrites only the first byte of what it held.
  testkit::FreedMemoryScan scan({kPassword + 1});
  scan.Start();
  model->SetNewAccountPassword(std::move(typed));
  switch (GetParam().ending) {
    case Ending::kSaved:
      model->SaveAccountDialogCommand().Execute();
      break;
    case Ending::kEdited:
      model->SaveEditCommand().Execute();
      break;
    case Ending::kClosed:
      model->CloseDialogCommand().Execute();
      break;
    case Ending::kRetyped:
      model->SetNewAccountPassword(std::move(other));
      break;
  }
  EXPECT_FALSE(model->HasAccountProblem());
  model.reset();
  EXPECT_EQ(scan.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, AccountSecretTest,
                         ::testing::Values(Case{"Saved", Ending::kSaved},
                                           Case{"Edited", Ending::kEdited},
                                           Case{"Closed", Ending::kClosed},
                                           Case{"Retyped", Ending::kRetyped}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kova::core
