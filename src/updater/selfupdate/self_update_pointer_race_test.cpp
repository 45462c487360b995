/*
 * Drives the pointer race against scripted in-memory hosts. Each RaceHost serves a built pointer,
 * throws a chosen failure, or holds its pointer fetch until opened, either honouring cancellation
 * or ignoring it. The fixture runs FetchPointerAsync on another thread with a manual clock behind
 * its timer service. A test therefore waits until the grace timer is pending, moves the clock by
 * hand and opens held hosts to fix the order in which answers arrive. The tests cover ties,
 * re-armed graces, which error wins, version floors and cancellation.
 */
#include <gtest/gtest.h>

#include <future>
#include <map>

#include "base/signal.h"
#include "testkit/release/release_builder.h"
#include "testkit/updater/test_folder.h"
#include "testkit/updater/trust_test_support.h"
#include "updater/documents/updater_errors.h"
#include "updater/selfupdate/self_updater.h"
#include "updater/state/self_update_state.h"

namespace kova::updater {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// The fill byte changes the launcher contents, so two pointers of the same version differ in body.
testkit::BuiltPointer PointerOf(std::int64_t version, char fill = 'L') {
  testkit::PointerSpec spec;
  spec.version = version;
  spec.launcher = std::string(5000, fill);
  return testkit::BuildPointer(spec);
}

// A content host that serves a pointer, fails, or holds its answer until opened.
class RaceHost : public Host {
 public:
  // kHeld waits on the gate and the fetch's cancel token; kHeldIgnoringCancel waits on the gate
  // only.
  enum class Gate { kOpen, kHeld, kHeldIgnoringCancel };

  RaceHost(std::string url, Gate gate) : url_(std::move(url)), gate_(gate) {}
  const std::string& BaseUrl() const override { return url_; }

  void Serve(const testkit::BuiltPointer& p) {
    files_["launcher/pointer.json"] = p.pointer;
    files_["launcher/pointer.sig"] = p.signature;
  }
  void Fail(std::function<void()> thrower) { fail_ = std::move(thrower); }
  // Call at most once: setting the promise a second time throws.
  void Open() {
    opened_.Set(true);
    ignoring_.set_value();
  }

  Bytes FetchAsync(std::string_view path, std::int64_t, std::optional<std::int64_t>,
                   const CancelToken& token) override {
    // Only the pointer body is gated; the signature fetch that follows is never held.
    if (path == "launcher/pointer.json") {
      if (gate_ == Gate::kHeld) opened_.Wait(token);
      if (gate_ == Gate::kHeldIgnoringCancel) ignoring_future_.wait();
    }
    // A failure set by Fail is thrown after the gate, whatever the path.
    if (fail_) fail_();
    // at throws when nothing was served for the path.
    const std::string& bytes = files_.at(std::string(path));
    return Bytes(bytes.begin(), bytes.end());
  }

 private:
  std::string url_;
  Gate gate_;
  std::map<std::string, std::string> files_;
  std::function<void()> fail_;
  Signal<bool> opened_;
  std::promise<void> ignoring_;
  // A shared future, so waiting does not consume it; it is made from the promise declared just
  // above, which is initialised first.
  std::shared_future<void> ignoring_future_ = ignoring_.get_future().share();
};

class PointerRaceTest : public ::testing::Test {
 protected:
  RaceHost& AddHost(RaceHost::Gate gate = RaceHost::Gate::kOpen) {
    hosts_.push_back(std::make_unique<RaceHost>(
        "https://cdn" + std::to_string(hosts_.size() + 1) + ".example/", gate));
    return *hosts_.back();
  }
  std::future<std::optional<SelfUpdater::Found>> Race(std::int64_t running = 1) {
    options_.running_version = running;
    std::vector<Host*> hosts;
    for (auto& host : hosts_) hosts.push_back(host.get());
    // The host list is copied into the task; options_ and state_ are read through this, so the
    // fixture must outlive the future.
    return std::async(std::launch::async, [this, hosts] {
      return SelfUpdater::FetchPointerAsync(hosts, options_, state_, cancel_.Token());
    });
  }
  // Waits (in real time) until the race armed its grace.
  void WaitForGrace() { ASSERT_TRUE(timers_.WaitForPending(1)); }

  TestFolder folder_;
  SelfUpdateState state_{folder_.path()};
  ManualClock clock_;
  // Built on the manual clock, so grace timers fire only when a test advances it.
  TimerService timers_{clock_};
  CancelSource cancel_;
  SelfUpdateOptions options_ = [this] {
    SelfUpdateOptions o(folder_.path(), TestTrust(), {"https://unused/"}, 1);
    o.timers = &timers_;
    return o;
  }();
  std::vector<std::unique_ptr<RaceHost>> hosts_;
};

TEST_F(PointerRaceTest, EqualVersionsGoToTheFirstArrival) {
  AddHost().Serve(PointerOf(5, 'a'));
  // Held until cdn1's pointer has armed the grace, so cdn1 surely arrives first with the same
  // version.
  RaceHost& late = AddHost(RaceHost::Gate::kHeld);
  late.Serve(PointerOf(5, 'b'));
  auto race = Race();
  WaitForGrace();
  late.Open();
  const auto found = race.get();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->source, "https://cdn1.example/");
  EXPECT_EQ(found->body, PointerOf(5, 'a').pointer);
}

TEST_F(PointerRaceTest, HigherVersionWithinTheReArmedGraceWinsAndSilentHostsDoNotFail) {
  AddHost().Serve(PointerOf(5));
  RaceHost& second = AddHost(RaceHost::Gate::kHeld);
  second.Serve(PointerOf(6));
  RaceHost& third = AddHost(RaceHost::Gate::kHeld);
  third.Serve(PointerOf(7));
  AddHost(RaceHost::Gate::kHeld).Serve(PointerOf(9));  // never answers
  auto race = Race();

  WaitForGrace();
  // With the 10 s grace the later waits imply, 6 s leaves the first grace running when the second
  // host opens.
  clock_.Advance(6s);
  second.Open();
  // The race re-arms its grace, which now ends 10 s after the second pointer, not the first.
  ASSERT_TRUE(timers_.WaitForPendingAt(clock_.SteadyNow() + 10s));
  clock_.Advance(6s);
  third.Open();
  ASSERT_TRUE(timers_.WaitForPendingAt(clock_.SteadyNow() + 10s));
  // The last grace ends and cancels the host holding version 9; that cancel is recorded but cannot
  // fail the race, since a pointer was found.
  clock_.Advance(10s);

  const auto found = race.get();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->pointer.Version(), 7);
  EXPECT_EQ(found->source, "https://cdn3.example/");
}

TEST_F(PointerRaceTest, RefusedBeatsUnreachable) {
  AddHost().Fail([] { throw HostUnreachableException("cannot reach the host: down"); });
  RaceHost& bad = AddHost();
  testkit::BuiltPointer wrong = PointerOf(5);
  // A signature from another pointer, so verification refuses cdn2 while cdn1 is unreachable.
  wrong.signature = PointerOf(6).signature;
  bad.Serve(wrong);
  try {
    Race().get();
    FAIL() << "no refusal";
  } catch (const RefusedException& e) {
    // The refusal starts with the host and then the file that failed.
    EXPECT_EQ(e.Message().rfind("https://cdn2.example/: launcher/pointer.sig: ", 0), 0u)
        << e.Message();
  }
}

TEST_F(PointerRaceTest, AllUnreachableJoinsEveryHost) {
  AddHost().Fail([] { throw HostUnreachableException("down"); });
  AddHost().Fail([] { throw HostUnreachableException("timed out"); });
  try {
    Race().get();
    FAIL() << "no failure";
  } catch (const HostUnreachableException& e) {
    // In the order the answers arrived.
    const std::string a = "https://cdn1.example/: down";
    const std::string b = "https://cdn2.example/: timed out";
    EXPECT_TRUE(e.Message() == a + "; " + b || e.Message() == b + "; " + a) << e.Message();
  }
}

TEST_F(PointerRaceTest, VersionAgainstTheFloors) {
  AddHost().Serve(PointerOf(45));
  state_.RaiseStartedFloor(45);
  // Equal to the started floor while the running version is lower: still offered.
  auto found = Race(40).get();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->pointer.Version(), 45);
  // Not above the running version: nothing to do.
  EXPECT_FALSE(Race(45).get());

  // Quarantining 45 makes the state's version check refuse it, although the floors alone would
  // offer it.
  state_.Quarantine(45, std::string(64, 'a'), "it crashed");
  try {
    Race(40).get();
    FAIL() << "a quarantined version was offered";
  } catch (const RefusedException& e) {
    EXPECT_EQ(e.Message(),
              "launcher pointer: version 45 is at or below a launcher version that failed to "
              "start here (45, quarantined)");
  }
}

// The stubborn host ignores the cancel, so the race cannot end until it is opened, while the other
// held host gives up at once.
TEST_F(PointerRaceTest, CancellationWaitsForEveryHost) {
  RaceHost& stubborn = AddHost(RaceHost::Gate::kHeldIgnoringCancel);
  stubborn.Serve(PointerOf(5));
  AddHost(RaceHost::Gate::kHeld).Serve(PointerOf(6));
  auto race = Race();
  cancel_.Cancel();
  // 100 ms of real time shows the race still waiting for the stubborn host.
  EXPECT_EQ(race.wait_for(100ms), std::future_status::timeout);
  stubborn.Open();
  // Once opened, the stubborn host delivers its pointer, but the caller's cancel still wins.
  EXPECT_THROW(race.get(), OperationCancelled);
}

}  // namespace
}  // namespace kova::updater
