// A counting semaphore whose wait can be cancelled: the slots that bound how many chunks are
// being fetched or held undelivered at once, across every file staged together.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/cancel.h"

namespace kova::updater {

class FetchWindow {
 public:
  // At least one slot. A byte budget above 0 also bounds the sum of the byte costs held at once
  // (what the chunks in flight may occupy in memory); a cost above the budget is still taken
  // when nothing else is held, so no chunk waits for ever.
  explicit FetchWindow(int slots, std::int64_t byte_budget = 0);
  FetchWindow(const FetchWindow&) = delete;
  FetchWindow& operator=(const FetchWindow&) = delete;

  int Size() const noexcept { return size_; }
  // Waits as long as it takes for a slot (and the bytes); throws OperationCancelled once `token`
  // is cancelled.
  void Acquire(const CancelToken& token, std::int64_t bytes = 0);
  // Takes a slot (and the bytes) only when they are free at once.
  bool TryAcquire(std::int64_t bytes = 0);
  // Gives back a slot and the bytes taken with it.
  void Release(std::int64_t bytes = 0);
  int Available() const;
  std::int64_t BytesHeld() const;

 private:
  bool Fits(std::int64_t bytes) const;  // under mu_

  const int size_;
  const std::int64_t byte_budget_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int free_;
  std::int64_t held_bytes_ = 0;
};

}  // namespace kova::updater
