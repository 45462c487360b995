// A counting semaphore whose wait can be cancelled: the slots that bound how many chunks are
// being fetched or held undelivered at once, across every file staged together.
#pragma once

#include <condition_variable>
#include <mutex>

#include "base/cancel.h"

namespace kova::updater {

class FetchWindow {
 public:
  // At least one slot.
  explicit FetchWindow(int slots);
  FetchWindow(const FetchWindow&) = delete;
  FetchWindow& operator=(const FetchWindow&) = delete;

  int Size() const noexcept { return size_; }
  // Waits as long as it takes for a slot; throws OperationCancelled once `token` is cancelled.
  void Acquire(const CancelToken& token);
  // Takes a slot only when one is free at once.
  bool TryAcquire();
  void Release();
  int Available() const;

 private:
  const int size_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int free_;
};

}  // namespace kova::updater
