#include "base/timer_service.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace kova {
namespace detail {

// The pending timers, ordered by due time and then by scheduling order. Shared with handles so
// that a handle outliving the service stays harmless.
class TimerQueue final : public ManualClock::Driven {
 public:
  std::uint64_t Add(SteadyTime due, TimerService::Callback callback) {
    std::lock_guard lock(mu_);
    const std::uint64_t id = next_id_++;
    const bool earliest = timers_.empty() || Key{due, id} < timers_.begin()->first;
    timers_.emplace(Key{due, id}, std::move(callback));
    due_of_.emplace(id, due);
    if (earliest) wake_.notify_all();
    changed_.notify_all();
    return id;
  }

  bool Cancel(std::uint64_t id) {
    TimerService::Callback dropped;  // destroyed after the lock is released
    std::unique_lock lock(mu_);
    if (auto it = due_of_.find(id); it != due_of_.end()) {
      dropped = std::move(timers_.extract(Key{it->second, id}).mapped());
      due_of_.erase(it);
      changed_.notify_all();
      return true;
    }
    WaitUnlessRunningHere(lock, id);
    return false;
  }

  // Drops every timer and waits for a running callback; later calls find nothing to run.
  void Stop() {
    std::map<Key, TimerService::Callback> dropped;  // destroyed after the lock is released
    std::unique_lock lock(mu_);
    stopping_ = true;
    dropped.swap(timers_);
    due_of_.clear();
    wake_.notify_all();
    WaitUnlessRunningHere(lock, running_id_);
  }

  std::optional<SteadyTime> NextDue() override {
    std::lock_guard lock(mu_);
    if (timers_.empty()) return std::nullopt;
    return timers_.begin()->first.due;
  }

  void RunDue(SteadyTime now) override {
    std::unique_lock lock(mu_);
    while (RunOneDue(lock, now)) {
    }
  }

  // The service thread: sleeps until the earliest due time on `clock`, then runs what is due.
  void Serve(const Clock& clock) {
    // Bounded waits keep the arithmetic in range for far-off timers.
    constexpr Duration kLongestWait = std::chrono::hours(1);
    std::unique_lock lock(mu_);
    while (!stopping_) {
      if (timers_.empty()) {
        wake_.wait(lock);
        continue;
      }
      const SteadyTime now = clock.SteadyNow();
      const SteadyTime due = timers_.begin()->first.due;
      if (due <= now) {
        RunOneDue(lock, now);
      } else {
        wake_.wait_for(lock, std::min<Duration>(due - now, kLongestWait));
      }
    }
  }

  std::size_t Pending() const {
    std::lock_guard lock(mu_);
    return timers_.size();
  }

  bool WaitForPending(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, limit, [&] { return timers_.size() >= count; });
  }

  bool WaitForPendingAt(SteadyTime due, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, limit,
                             [&] { return !timers_.empty() && timers_.begin()->first.due >= due; });
  }

 private:
  struct Key {
    SteadyTime due;
    std::uint64_t id;
    friend bool operator<(const Key& a, const Key& b) {
      return a.due != b.due ? a.due < b.due : a.id < b.id;
    }
  };

  // Runs the earliest timer if it is due; the callback runs without the lock held.
  bool RunOneDue(std::unique_lock<std::mutex>& lock, SteadyTime now) {
    if (stopping_ || timers_.empty() || timers_.begin()->first.due > now) return false;
    auto node = timers_.extract(timers_.begin());
    due_of_.erase(node.key().id);
    running_id_ = node.key().id;
    running_thread_ = std::this_thread::get_id();
    lock.unlock();
    Invoke(node.mapped());
    node.mapped() = nullptr;  // release captures before others may assume the timer is gone
    lock.lock();
    running_id_ = 0;
    done_.notify_all();
    return true;
  }

  static void Invoke(const TimerService::Callback& callback) noexcept { callback(); }

  void WaitUnlessRunningHere(std::unique_lock<std::mutex>& lock, std::uint64_t id) {
    if (id == 0 || running_thread_ == std::this_thread::get_id()) return;
    done_.wait(lock, [&] { return running_id_ != id; });
  }

  mutable std::mutex mu_;
  std::condition_variable wake_;             // the service thread
  std::condition_variable done_;             // a running callback returned
  mutable std::condition_variable changed_;  // a timer was added or cancelled
  std::map<Key, TimerService::Callback> timers_;
  std::unordered_map<std::uint64_t, SteadyTime> due_of_;
  std::uint64_t next_id_ = 1;
  std::uint64_t running_id_ = 0;
  std::thread::id running_thread_;
  bool stopping_ = false;
};

}  // namespace detail

bool TimerHandle::Cancel() {
  auto queue = queue_.lock();
  return queue && queue->Cancel(id_);
}

TimerService::TimerService(Clock& clock)
    : clock_(clock), queue_(std::make_shared<detail::TimerQueue>()) {
  if (auto* manual = dynamic_cast<ManualClock*>(&clock)) {
    manual->Bind(queue_);
  } else {
    thread_ = std::thread([queue = queue_, &clock] { queue->Serve(clock); });
  }
}

TimerService::~TimerService() {
  queue_->Stop();
  if (thread_.joinable()) thread_.join();
}

TimerHandle TimerService::Schedule(Duration delay, Callback callback) {
  const SteadyTime now = clock_.SteadyNow();
  // Saturate rather than overflow for "never" delays.
  const SteadyTime due =
      delay > SteadyTime::max() - now ? SteadyTime::max() : now + std::max(delay, Duration::zero());
  return ScheduleAt(due, std::move(callback));
}

TimerHandle TimerService::ScheduleAt(SteadyTime due, Callback callback) {
  return TimerHandle(queue_, queue_->Add(due, std::move(callback)));
}

std::size_t TimerService::PendingCount() const { return queue_->Pending(); }

bool TimerService::WaitForPending(std::size_t count, std::chrono::milliseconds limit) const {
  return queue_->WaitForPending(count, limit);
}

bool TimerService::WaitForPendingAt(SteadyTime due, std::chrono::milliseconds limit) const {
  return queue_->WaitForPendingAt(due, limit);
}

}  // namespace kova
