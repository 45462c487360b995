// Deadlines and cancels while a name lookup is still running: the lookup must not hold them up.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "base/errors.h"
#include "testkit/net/held_lookup.h"
#include "updater/documents/updater_errors.h"
#include "updater/hosts/host_client.h"

namespace kova::updater {
namespace {

using namespace std::chrono_literals;
using testkit::HeldLookups;

// Only guards against a hang: a call that waited for the lookup would never return.
constexpr auto kHangGuard = 120s;

const std::string kHeldBase = std::string("https://") + HeldLookups::kHost + "/";

TEST(HostClientLookupTest, TheHeaderTimeOutHoldsWhileTheLookupHangs) {
  HostClient client(kHeldBase, 500ms);
  std::future<std::vector<std::uint8_t>> fetch;
  HeldLookups held;  // released before `fetch` waits in its destructor
  fetch = std::async(std::launch::async, [&] {
    return client.FetchAsync("head.json", 1000, std::nullopt, CancelToken::None());
  });
  ASSERT_EQ(fetch.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_EQ(held.Blocked(), 1u);  // the answer came while the lookup was still blocked
  try {
    fetch.get();
    FAIL() << "no failure";
  } catch (const HostUnreachableException& e) {
    EXPECT_EQ(e.Message(), kHeldBase + "head.json: cannot reach the host: no answer in 0.5 s");
  }
}

TEST(HostClientLookupTest, ACancelHoldsWhileTheLookupHangs) {
  HostClient client(kHeldBase, 600s);
  CancelSource cancel;
  std::future<std::vector<std::uint8_t>> fetch;
  HeldLookups held;
  fetch = std::async(std::launch::async, [&] {
    return client.FetchAsync("head.json", 1000, std::nullopt, cancel.Token());
  });
  held.WaitForBlocked(1);
  cancel.Cancel();
  ASSERT_EQ(fetch.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_EQ(held.Blocked(), 1u);
  EXPECT_THROW(fetch.get(), OperationCancelled);
}

}  // namespace
}  // namespace kova::updater
