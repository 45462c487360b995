/*
 * An in-memory pair of pipe ends for tests: MemoryGamePipe is the launcher's IGamePipe and
 * MemoryGuardEnd the guard's, both holding one shared MemoryPipeState. Each direction is a queue
 * of whole messages under one mutex, and every change calls notify_all on the one condition
 * variable so the waiters on either side recheck their predicates. The guard must Connect once
 * before either side can send; closing an end sets its flag, after which the other side still
 * drains what is queued and then reads none. Cancel tokens wake waiters through WakeOnCancel,
 * whose callback takes the same mutex.
 */
#include "game/memory_game_pipe.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "base/errors.h"

namespace kova::game {

// Held through shared_ptr by the launcher end and every guard-end copy, so it lives until the last
// of them is gone; every field is read and written only under mutex.
struct MemoryPipeState {
  std::mutex mutex;
  std::condition_variable_any changed;
  bool connected = false;
  bool guard_closed = false;
  bool launcher_closed = false;
  std::uint32_t process_id = 0;
  std::deque<std::vector<std::uint8_t>> to_launcher;
  std::deque<std::vector<std::uint8_t>> to_guard;
};

namespace {

[[noreturn]] void ThrowBrokenPipe(const char* context) {
  ThrowIoError(IoError::kBrokenPipe, 0, context);
}

}  // namespace

void MemoryGuardEnd::Connect(std::uint32_t process_id) {
  std::lock_guard lock(state_->mutex);
  // A second Connect, or one after the launcher closed, fails as a broken pipe, so process_id is
  // set once.
  if (state_->launcher_closed || state_->connected) ThrowBrokenPipe("connect to the game pipe");
  state_->connected = true;
  state_->process_id = process_id;
  state_->changed.notify_all();
}

void MemoryGuardEnd::Send(std::span<const std::uint8_t> message) {
  std::lock_guard lock(state_->mutex);
  if (!state_->connected || state_->launcher_closed || state_->guard_closed) {
    ThrowBrokenPipe("write to the game pipe");
  }
  state_->to_launcher.emplace_back(message.begin(), message.end());
  state_->changed.notify_all();
}

std::optional<std::vector<std::uint8_t>> MemoryGuardEnd::Receive(std::chrono::milliseconds within) {
  std::unique_lock lock(state_->mutex);
  // wait_for returns false only when within elapses with neither condition true, which becomes a
  // timeout error.
  if (!state_->changed.wait_for(
          lock, within, [&] { return !state_->to_guard.empty() || state_->launcher_closed; })) {
    ThrowReadTimeout(within);
  }
  // Messages queued before the launcher closed are still delivered; none is returned only once the
  // launcher closed and to_guard is empty.
  if (state_->to_guard.empty()) return std::nullopt;
  std::vector<std::uint8_t> message = std::move(state_->to_guard.front());
  state_->to_guard.pop_front();
  return message;
}

void MemoryGuardEnd::Close() {
  std::lock_guard lock(state_->mutex);
  state_->guard_closed = true;
  state_->changed.notify_all();
}

MemoryGamePipe::MemoryGamePipe() : state_(std::make_shared<MemoryPipeState>()) {}

MemoryGamePipe::~MemoryGamePipe() { Dispose(); }

bool MemoryGamePipe::IsDisposed() const {
  std::lock_guard lock(state_->mutex);
  return state_->launcher_closed;
}

// Wakes the pipe's waiters when the token is cancelled. Declared before the waiter's lock, so that
// it is unregistered after the lock is released (the callback takes the lock).
static CancelRegistration WakeOnCancel(const CancelToken& cancel, MemoryPipeState& state) {
  return cancel.OnCancel([&state] {
    std::lock_guard lock(state.mutex);
    state.changed.notify_all();
  });
}

void MemoryGamePipe::WaitForConnectionAsync(CancelToken cancel) {
  CancelRegistration wake = WakeOnCancel(cancel, *state_);
  std::unique_lock lock(state_->mutex);
  if (state_->launcher_closed) throw ObjectDisposedException("the game pipe is closed");
  state_->changed.wait(lock, [&] { return state_->connected || cancel.IsCancelled(); });
  // When the client connected and the token was also cancelled, the connection wins and nothing is
  // thrown.
  if (!state_->connected) throw OperationCancelled();
}

std::uint32_t MemoryGamePipe::ClientProcessId() {
  std::lock_guard lock(state_->mutex);
  if (!state_->connected) throw InvalidOperationException("the game pipe has no client");
  return state_->process_id;
}

std::optional<std::vector<std::uint8_t>> MemoryGamePipe::ReadFrameAsync(
    std::chrono::milliseconds within, CancelToken cancel) {
  // Whatever rest_ still holds is returned first, without the lock, the cancel registration or the
  // closed and connected checks.
  if (!rest_.Empty()) return rest_.Next();
  CancelRegistration wake = WakeOnCancel(cancel, *state_);
  std::unique_lock lock(state_->mutex);
  if (state_->launcher_closed) throw ObjectDisposedException("the game pipe is closed");
  if (!state_->connected) ThrowBrokenPipe("read from the game pipe");
  // A negative within fails at once, before any wait.
  if (within < std::chrono::milliseconds::zero()) ThrowReadTimeout(within);
  const bool ready = state_->changed.wait_for(lock, within, [&] {
    return !state_->to_launcher.empty() || state_->guard_closed || cancel.IsCancelled();
  });
  // Cancellation is checked before ready, so a cancelled token wins even when a message is
  // waiting.
  if (cancel.IsCancelled()) throw OperationCancelled();
  if (!ready) ThrowReadTimeout(within);
  // Woken with an empty queue means the guard closed: the end of the stream, reached only after
  // all its queued messages were read.
  if (state_->to_launcher.empty()) return std::nullopt;
  std::vector<std::uint8_t> message = std::move(state_->to_launcher.front());
  state_->to_launcher.pop_front();
  // An empty message reads as 0 bytes, which the system pipes report as a closed client.
  if (message.empty()) return std::nullopt;
  return rest_.Start(std::move(message));
}

void MemoryGamePipe::WriteFrameAsync(std::span<const std::uint8_t> bytes, CancelToken cancel) {
  std::lock_guard lock(state_->mutex);
  // Cancellation is checked first, then disposal, then the guard's state; the write never blocks
  // and to_guard has no bound.
  if (cancel.IsCancelled()) throw OperationCancelled();
  if (state_->launcher_closed) throw ObjectDisposedException("the game pipe is closed");
  if (!state_->connected || state_->guard_closed) ThrowBrokenPipe("write to the game pipe");
  state_->to_guard.emplace_back(bytes.begin(), bytes.end());
  state_->changed.notify_all();
}

// Only sets the flag and wakes the waiters, so calling it again changes nothing, as when the
// destructor runs after an explicit Dispose.
void MemoryGamePipe::Dispose() noexcept {
  std::lock_guard lock(state_->mutex);
  state_->launcher_closed = true;
  state_->changed.notify_all();
}

}  // namespace kova::game
