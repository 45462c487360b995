/*
 * Implements cooperative cancellation. A CancelSource owns a shared CancelState, its tokens share
 * that state, and each registration holds an id into the state's callback map. Cancel sets the
 * reason once, then drains the callbacks in id order, dropping the lock around each one so a
 * callback may register, unregister or cancel. Remove either erases a pending callback or waits
 * for the one now running. Parent links and deadline timers reach the child's state only through
 * weak pointers, so a destroyed source is cancelled by neither.
 */
#include "base/cancel.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <thread>
#include <utility>

#include "base/errors.h"

namespace kova {

std::string_view NameOf(CancelReason reason) {
  switch (reason) {
    case CancelReason::kNone:
      return "None";
    case CancelReason::kCancelled:
      return "Cancelled";
    case CancelReason::kDeadline:
      return "Deadline";
  }
  // Reached only for a value outside the enumerators, such as a cast integer, which is reported as
  // None.
  return "None";
}

namespace detail {

class CancelState {
 public:
  CancelReason Reason() const { return reason_.load(std::memory_order_acquire); }

  // Sets the reason once, then runs the callbacks one by one without the lock held.
  bool Cancel(CancelReason reason) {
    std::unique_lock lock(mu_);
    // A second cancel, from any path, returns false here and keeps the first reason, so a deadline
    // that fires after Cancel leaves kCancelled.
    if (Reason() != CancelReason::kNone) return false;
    reason_.store(reason, std::memory_order_release);
    cancelling_thread_ = std::this_thread::get_id();
    while (!callbacks_.empty()) {
      // Once extracted, the id is no longer in the map, so a concurrent Remove of it takes the
      // waiting path below.
      auto node = callbacks_.extract(callbacks_.begin());
      running_id_ = node.key();
      lock.unlock();
      Invoke(node.mapped());
      node.mapped() = nullptr;  // captures go before Unregister may return
      lock.lock();
      running_id_ = 0;
      // Wakes every Remove that is waiting for the callback that just finished.
      done_.notify_all();
    }
    return true;
  }

  // 0 when the callback ran at once because the state is already cancelled.
  std::uint64_t Add(std::function<void()> callback) {
    {
      std::lock_guard lock(mu_);
      // Checked under the lock that Cancel holds while setting the reason, so a callback is either
      // stored before Cancel drains the map or run here: never both and never neither.
      if (Reason() == CancelReason::kNone) {
        const std::uint64_t id = next_id_++;
        callbacks_.emplace(id, std::move(callback));
        return id;
      }
    }
    // Runs outside the lock, so the callback may itself register or cancel.
    Invoke(callback);
    return 0;
  }

  void Remove(std::uint64_t id) {
    std::function<void()> dropped;  // destroyed after the lock is released
    std::unique_lock lock(mu_);
    if (auto it = callbacks_.find(id); it != callbacks_.end()) {
      dropped = std::move(it->second);
      callbacks_.erase(it);
      return;
    }
    // Not pending means it has already run or is running now. A callback that unregisters itself
    // on the cancelling thread would deadlock if it waited, so it returns; any other thread waits
    // until running_id_ leaves this id.
    if (running_id_ != id || cancelling_thread_ == std::this_thread::get_id()) return;
    done_.wait(lock, [&] { return running_id_ != id; });
  }

 private:
  // noexcept: an exception escaping a callback ends the process through std::terminate.
  static void Invoke(const std::function<void()>& callback) noexcept { callback(); }

  std::atomic<CancelReason> reason_{CancelReason::kNone};
  std::mutex mu_;
  std::condition_variable done_;
  std::map<std::uint64_t, std::function<void()>> callbacks_;  // in registration order
  // Ids start at 1 because 0 means "no registration", both in CancelRegistration and in Add's
  // return value.
  std::uint64_t next_id_ = 1;
  // 0 while no callback is running; no real id is 0.
  std::uint64_t running_id_ = 0;
  std::thread::id cancelling_thread_;
};

}  // namespace detail

CancelRegistration::CancelRegistration(CancelRegistration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& other) noexcept {
  if (this != &other) {
    // Drops this object's own callback before taking over the other's.
    Unregister();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void CancelRegistration::Unregister() {
  // Default and moved-from registrations, and those whose callback ran at once, have id 0 and skip
  // Remove.
  if (state_ && id_ != 0) state_->Remove(id_);
  state_.reset();
  id_ = 0;
}

CancelReason CancelToken::Reason() const { return state_ ? state_->Reason() : CancelReason::kNone; }

void CancelToken::ThrowIfCancelled() const {
  if (IsCancelled()) throw OperationCancelled();
}

CancelRegistration CancelToken::OnCancel(std::function<void()> callback) const {
  if (!state_) return {};
  const std::uint64_t id = state_->Add(std::move(callback));
  // Already cancelled: the callback ran inside Add, so there is nothing to unregister.
  if (id == 0) return {};
  return CancelRegistration(state_, id);
}

CancelSource::CancelSource() : state_(std::make_shared<detail::CancelState>()) {}

CancelSource::CancelSource(TimerService& timers) : CancelSource() { timers_ = &timers; }

CancelSource::CancelSource(const std::vector<CancelToken>& parents) : CancelSource() {
  links_.reserve(parents.size());
  for (const auto& parent : parents) {
    // Weak, so a parent's stored callback does not keep the child's state alive.
    std::weak_ptr<detail::CancelState> weak = state_;
    links_.push_back(parent.OnCancel([weak] {
      if (auto state = weak.lock()) state->Cancel(CancelReason::kCancelled);
    }));
  }
}

CancelSource::CancelSource(TimerService& timers, const std::vector<CancelToken>& parents)
    : CancelSource(parents) {
  timers_ = &timers;
}

CancelSource::~CancelSource() {
  Disarm();
  // Disarms the deadline first; clearing links_ then unregisters from each parent, waiting for any
  // link callback that is mid-run.
  links_.clear();
}

bool CancelSource::Cancel() { return state_->Cancel(CancelReason::kCancelled); }

void CancelSource::CancelAfter(Duration delay) {
  if (timers_ == nullptr) {
    throw InvalidOperationException("a deadline needs a source made with a timer service");
  }
  // Already cancelled: the reason stays, and no new timer is armed.
  if (IsCancelled()) return;
  if (delay <= Duration::zero()) {
    // Disarmed first, so no earlier deadline stays pending in the timer service after this cancel.
    Disarm();
    state_->Cancel(CancelReason::kDeadline);
    return;
  }
  std::weak_ptr<detail::CancelState> weak = state_;
  // Replace swaps in the new timer and cancels the old one, so only the latest deadline stays
  // armed.
  Replace(timers_->Schedule(delay, [weak] {
    if (auto state = weak.lock()) state->Cancel(CancelReason::kDeadline);
  }));
}

void CancelSource::Disarm() { Replace({}); }

// The old timer is cancelled outside the lock: its callback may be running and cancelling.
void CancelSource::Replace(TimerHandle deadline) {
  {
    std::lock_guard lock(deadline_mu_);
    // Swapped under the lock; the old handle leaves in `deadline` and is cancelled after the lock
    // is released.
    std::swap(deadline, deadline_);
  }
  deadline.Cancel();
}

}  // namespace kova
