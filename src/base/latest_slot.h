// A bounded channel of capacity one that keeps the newest value: a slow taker sees the latest
// value, never a backlog.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "base/cancel.h"
#include "base/errors.h"

namespace kova {

enum class PutResult {
  kStored = 0,    // the slot was empty
  kReplaced = 1,  // an unread value was dropped for this one
  kClosed = 2,    // the slot is closed; the value was discarded
};
std::string_view NameOf(PutResult result);

template <typename T>
class LatestSlot {
 public:
  LatestSlot() = default;
  LatestSlot(const LatestSlot&) = delete;
  LatestSlot& operator=(const LatestSlot&) = delete;

  PutResult Put(T value) {
    PutResult result;
    {
      std::lock_guard lock(mu_);
      if (closed_) return PutResult::kClosed;
      result = value_ ? PutResult::kReplaced : PutResult::kStored;
      value_ = std::move(value);
    }
    cv_.notify_one();
    return result;
  }

  // Waits for a value. Nothing once the slot is closed and empty (an unread value is still
  // handed out after Close). Throws OperationCancelled when `token` is cancelled first.
  std::optional<T> Take(const CancelToken& token) {
    token.ThrowIfCancelled();
    // Registered before locking and released after unlocking: the callback takes the lock.
    CancelRegistration on_cancel = token.OnCancel([this] {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return value_ || closed_ || token.IsCancelled(); });
    if (value_) return std::exchange(value_, std::nullopt);
    if (closed_) return std::nullopt;
    throw OperationCancelled();
  }

  std::optional<T> TryTake() {
    std::lock_guard lock(mu_);
    return std::exchange(value_, std::nullopt);
  }

  // Later puts are discarded; waiting takers wake.
  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> value_;
  bool closed_ = false;
};

}  // namespace kova
