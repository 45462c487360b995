/*
 * Turns byte counts from chunk downloads into progress reports that never go backwards. Begin caps
 * the chunk at its raw size past what is done, clipped to the total; Add counts bytes without
 * reporting past that cap; End counts the chunk as fully done.
 */
#include <algorithm>

#include "updater/selfupdate/self_updater.h"

namespace kova::updater {

SelfUpdater::ReceivedCount::ReceivedCount(std::int64_t total,
                                          std::function<void(const SelfUpdateProgress&)> progress)
    : total_(total), progress_(std::move(progress)) {}

void SelfUpdater::ReceivedCount::Begin(std::int64_t raw_size) {
  std::lock_guard lock(mu_);
  chunk_bytes_ = 0;
  // Example: total 100, done 60, Begin(50) gives limit 100, not 110.
  limit_ = std::min(total_, done_base_ + raw_size);
}

void SelfUpdater::ReceivedCount::Add(std::int64_t bytes) {
  std::lock_guard lock(mu_);
  chunk_bytes_ += bytes;
  received_total_ += bytes;
  Tell(std::min(limit_, done_base_ + chunk_bytes_));
}

void SelfUpdater::ReceivedCount::End() {
  std::lock_guard lock(mu_);
  done_base_ = limit_;
  chunk_bytes_ = 0;
  Tell(done_base_);
}

void SelfUpdater::ReceivedCount::Tell(std::int64_t done) {
  // Skips reports that change neither the done count nor the bytes received.
  if (done <= reported_ && received_total_ == last_received_) return;
  reported_ = std::max(reported_, done);
  last_received_ = received_total_;
  if (progress_) progress_({reported_, total_, received_total_});
}

}  // namespace kova::updater
