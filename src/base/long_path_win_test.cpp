#include <gtest/gtest.h>

#include "base/files.h"
#include "base/long_path.h"
#include "base/path_text.h"
#include "base/text.h"
#include "testkit/platform/files_test_support.h"
#include "testkit/platform/short_name_win.h"

namespace kova {
namespace {

using testkit::ShortName;

// The system's 8.3 aliases become long names, up to the part that does not exist yet.
TEST(LongPathFormWin, AliasesOfTheSystemBecomeLongNames) {
  files::test_support::TempFolder folder;
  const std::string parent = Utf8Of(folder.path());
  const std::string long_folder = parent + "\\A Long Folder Name";
  files::CreateDirectories(PathFromUtf8(long_folder));
  const std::string alias = ShortName(long_folder);
  ASSERT_NE(alias, "");
  ASSERT_NE(alias, long_folder);  // the system made an alias to read
  EXPECT_EQ(LongPathForm(alias), long_folder);
  EXPECT_EQ(LongPathForm(alias + "\\missing\\x.dat"), long_folder + "\\missing\\x.dat");
  EXPECT_EQ(LongPathForm(long_folder), long_folder);
}

}  // namespace
}  // namespace kova
