#include "updater/hosts/fetch_window.h"

#include <algorithm>

#include "base/errors.h"

namespace kova::updater {

FetchWindow::FetchWindow(int slots, std::int64_t byte_budget)
    : size_(std::max(1, slots)), byte_budget_(byte_budget), free_(size_) {}

bool FetchWindow::Fits(std::int64_t bytes) const {
  if (free_ == 0) return false;
  return byte_budget_ <= 0 || held_bytes_ == 0 || held_bytes_ + bytes <= byte_budget_;
}

void FetchWindow::Acquire(const CancelToken& token, std::int64_t bytes) {
  token.ThrowIfCancelled();
  // The callback takes the lock, so a cancel cannot slip between the test and the wait.
  CancelRegistration wake = token.OnCancel([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return Fits(bytes) || token.IsCancelled(); });
  if (token.IsCancelled()) {
    lock.unlock();
    throw OperationCancelled();
  }
  --free_;
  held_bytes_ += bytes;
}

bool FetchWindow::TryAcquire(std::int64_t bytes) {
  std::lock_guard lock(mu_);
  if (!Fits(bytes)) return false;
  --free_;
  held_bytes_ += bytes;
  return true;
}

void FetchWindow::Release(std::int64_t bytes) {
  {
    std::lock_guard lock(mu_);
    if (free_ < size_) ++free_;
    held_bytes_ = std::max<std::int64_t>(0, held_bytes_ - bytes);
  }
  // Waiters ask for different amounts: the one woken alone might not fit where another would.
  cv_.notify_all();
}

int FetchWindow::Available() const {
  std::lock_guard lock(mu_);
  return free_;
}

std::int64_t FetchWindow::BytesHeld() const {
  std::lock_guard lock(mu_);
  return held_bytes_;
}

}  // namespace kova::updater
