#include <gtest/gtest.h>

#include "updater/hosts/system_proxy.h"

namespace kova::updater {
namespace {

// The system call itself: it answers, and an answer without a fixed proxy changes nothing.
TEST(SystemProxyWinTest, ReadsTheCurrentUsersSettings) {
  const std::optional<SystemProxy> settings = ReadSystemProxy();
  ASSERT_TRUE(settings.has_value());
  if (settings->proxy.empty()) {
    EXPECT_EQ(SystemProxyForUrl("https://cdn.example/"), std::nullopt);
  }
}

}  // namespace
}  // namespace kova::updater
