/*
 * Tests Observable's change notices through a small subclass whose setters all go through Set. One
 * test walks a table of setter calls, checking each call's return value and then the exact order
 * of names the handler saw. The other test has four threads add a handler, raise and remove it
 * again while one handler stays registered the whole time, then checks that this kept handler saw
 * every raise.
 */
#include "core/observable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace kova::core {
namespace {

// Exposes the protected Set for three field kinds: a string, a double (to reach the NaN rule) and
// an int.
class Sample : public Observable {
 public:
  bool SetText(std::string value) { return Set(text_, std::move(value), "Text"); }
  bool SetProgress(double value) { return Set(progress_, value, "Progress"); }
  bool SetCount(int value) { return Set(count_, value, "Count"); }

 private:
  std::string text_;
  double progress_ = 0;
  int count_ = 0;
};

TEST(ObservableTest, SetRaisesOnlyRealChangesWithTheMembersName) {
  Sample sample;
  std::vector<std::string> raised;
  auto token = sample.PropertyChanged.Add([&](const Observable& sender, std::string_view name) {
    EXPECT_EQ(&sender, &sample);
    raised.emplace_back(name);
  });
  // Each step pairs a setter with whether it should report a change. count_ starts at 0, so
  // SetCount(0) is no change, and progress_ starts at 0, so the first NaN is one.
  struct Step {
    bool (*set)(Sample&);
    bool changed;
  };
  const Step steps[] = {
      {[](Sample& s) { return s.SetText("a"); }, true},
      {[](Sample& s) { return s.SetText("a"); }, false},
      {[](Sample& s) { return s.SetText("A"); }, true},  // ordinal: case counts
      {[](Sample& s) { return s.SetCount(0); }, false},
      {[](Sample& s) { return s.SetCount(2); }, true},
      {[](Sample& s) { return s.SetProgress(std::nan("")); }, true},
      {[](Sample& s) { return s.SetProgress(std::nan("")); }, false},  // NaN equals NaN
      {[](Sample& s) { return s.SetProgress(0.5); }, true},
  };
  for (const Step& step : steps) EXPECT_EQ(step.set(sample), step.changed);
  // Five steps return true, so five names are raised, in the order the steps ran.
  EXPECT_EQ(raised, (std::vector<std::string>{"Text", "Text", "Count", "Progress", "Progress"}));

  // Once the token is removed, neither a real change nor a direct Raise reaches the handler, so
  // the count stays at five.
  sample.PropertyChanged.Remove(token);
  sample.SetText("b");
  sample.Raise("Text");
  EXPECT_EQ(raised.size(), 5u);
}

TEST(ObservableTest, HandlersComeAndGoFromManyThreadsWhileRaising) {
  Sample sample;
  std::atomic<int> calls{0};
  auto keep = sample.PropertyChanged.Add([&](const Observable&, std::string_view) { ++calls; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        auto token = sample.PropertyChanged.Add([](const Observable&, std::string_view) {});
        sample.Raise("Count");
        sample.PropertyChanged.Remove(token);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 4 threads times 500 raises gives 2000; the short-lived handlers count nothing, so only the
  // kept one adds to calls.
  EXPECT_EQ(calls.load(), 2000);
  sample.PropertyChanged.Remove(keep);
  EXPECT_FALSE(sample.PropertyChanged.HasHandlers());
}

}  // namespace
}  // namespace kova::core
