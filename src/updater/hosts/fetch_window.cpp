#include "updater/hosts/fetch_window.h"

#include <algorithm>

#include "base/errors.h"

namespace kova::updater {

FetchWindow::FetchWindow(int slots) : size_(std::max(1, slots)), free_(size_) {}

void FetchWindow::Acquire(const CancelToken& token) {
  token.ThrowIfCancelled();
  // The callback takes the lock, so a cancel cannot slip between the test and the wait.
  CancelRegistration wake = token.OnCancel([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return free_ > 0 || token.IsCancelled(); });
  if (token.IsCancelled()) {
    lock.unlock();
    throw OperationCancelled();
  }
  --free_;
}

bool FetchWindow::TryAcquire() {
  std::lock_guard lock(mu_);
  if (free_ == 0) return false;
  --free_;
  return true;
}

void FetchWindow::Release() {
  {
    std::lock_guard lock(mu_);
    if (free_ < size_) ++free_;
  }
  cv_.notify_one();
}

int FetchWindow::Available() const {
  std::lock_guard lock(mu_);
  return free_;
}

}  // namespace kova::updater
