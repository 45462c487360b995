#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "testkit/tpm/holding_tpm.h"

namespace kova::testkit {
namespace {

// The TPM command header has a 2-byte tag, then the 4-byte big-endian total size at offset 2, then
// the 4-byte command code at offset 6.
constexpr std::size_t kHeader = 10;

struct Connection {
  int fd = -1;
  std::vector<std::uint8_t> received;
  bool held = false;  // its whole command has come
};

std::uint32_t U32At(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) << 24 |
         static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

// A command is whole once the header has come and the bytes reach the size it states. With a size
// field of 0x0000000C, 12 bytes are enough.
bool WholeCommand(const std::vector<std::uint8_t>& bytes) {
  return bytes.size() >= kHeader && bytes.size() >= U32At(bytes, 2);
}

void WriteAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    // Gives up quietly when the peer has gone; the caller closes the connection either way.
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace

// The delegated constructor has already started Serve, so these fields are written under mu_,
// which Serve also holds while it reads them.
HoldingTpm::HoldingTpm(const SoftwareTpm& behind, std::uint32_t held_command) : HoldingTpm() {
  std::lock_guard lock(mu_);
  behind_ = &behind;
  held_command_ = held_command;
}

HoldingTpm::HoldingTpm() : socket_path_((folder_.path() / "tpm.sock").string()) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The >= leaves room for the terminating zero that memcpy copies along.
  if (socket_path_.size() >= sizeof address.sun_path) {
    throw std::runtime_error("the socket path is too long: " + socket_path_);
  }
  std::memcpy(address.sun_path, socket_path_.c_str(), socket_path_.size() + 1);
  listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0 ||
      bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 16) != 0 || pipe2(wake_, O_CLOEXEC) != 0) {
    throw std::runtime_error("the holding TPM could not listen on " + socket_path_ + ": " +
                             std::strerror(errno));
  }
  // The thread starts last, once the listener and the wake pipe exist, since Serve polls both.
  server_ = std::thread([this] { Serve(); });
}

HoldingTpm::~HoldingTpm() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  // stopping_ is set first; the wake byte then makes Serve's poll return, so the loop sees the
  // flag and leaves. The descriptors are closed only after join, because Serve uses them until
  // then.
  const char stop = 's';
  (void)!write(wake_[1], &stop, 1);
  server_.join();
  close(listener_);
  close(wake_[0]);
  close(wake_[1]);
}

bool HoldingTpm::WaitForHeld(std::size_t count) {
  std::unique_lock lock(mu_);
  // held_ only ever grows, so this waits for the running total of held commands, not for those
  // held at this moment.
  return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return held_ >= count; });
}

std::size_t HoldingTpm::Held() {
  std::lock_guard lock(mu_);
  return held_;
}

std::size_t HoldingTpm::MostHeldAtOnce() {
  std::lock_guard lock(mu_);
  return most_held_;
}

void HoldingTpm::Release() {
  {
    std::lock_guard lock(mu_);
    released_ = true;
  }
  const char release = 'r';
  (void)!write(wake_[1], &release, 1);
}

HoldingTpm::InUse::InUse(HoldingTpm& tpm) : tpm_(tpm) {
  setenv("KOVA_TPM", tpm_.DeviceSetting().c_str(), 1);
}

HoldingTpm::InUse::~InUse() {
  tpm_.Release();
  unsetenv("KOVA_TPM");
}

void HoldingTpm::Serve() {
  std::vector<Connection> connections;
  for (;;) {
    bool released;
    {
      std::lock_guard lock(mu_);
      if (stopping_) break;
      released = released_;
    }
    // Held connections are closed here, at the top of the pass after Release. A command that
    // becomes whole after Release is first marked held and is closed on the next pass.
    for (Connection& connection : connections) {
      if (connection.held && released) {
        close(connection.fd);
        connection.fd = -1;
      }
    }
    std::erase_if(connections, [](const Connection& c) { return c.fd < 0; });

    // Slot 0 is the wake pipe, slot 1 the listener, and each slot i from 2 on is connections[i -
    // 2].
    std::vector<pollfd> waits{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    for (const Connection& connection : connections) waits.push_back({connection.fd, POLLIN, 0});
    // A failed poll, such as one interrupted by a signal, just starts the pass again.
    if (poll(waits.data(), waits.size(), -1) < 0) continue;
    if (waits[0].revents != 0) {
      char drained[16];
      (void)!read(wake_[0], drained, sizeof drained);
    }
    if (waits[1].revents != 0) {
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      // The new connection goes after the poll list was built, so the indices below still match.
      // It is polled from the next pass on.
      if (fd >= 0) connections.push_back({fd, {}, false});
    }
    for (std::size_t i = 2; i < waits.size(); ++i) {
      if (waits[i].revents == 0) continue;
      Connection& connection = connections[i - 2];
      std::uint8_t bytes[4096];
      const ssize_t n = read(connection.fd, bytes, sizeof bytes);
      if (n <= 0) {
        // The launcher gave up on it (or only looked whether the TPM is there).
        close(connection.fd);
        connection.fd = -1;
        continue;
      }
      connection.received.insert(connection.received.end(), bytes, bytes + n);
      // A held connection that sends more only has its bytes appended; its command is not looked
      // at again.
      if (connection.held || !WholeCommand(connection.received)) continue;
      const SoftwareTpm* behind;
      {
        std::lock_guard lock(mu_);
        // Without a SoftwareTpm behind, every whole command is held.
        behind = U32At(connection.received, 6) == held_command_ ? nullptr : behind_;
      }
      if (behind) {
        try {
          WriteAll(connection.fd, behind->Submit(connection.received));
        } catch (const std::exception&) {
          // Unanswered, as a failed TPM would leave it.
        }
        close(connection.fd);
        connection.fd = -1;
        continue;
      }
      connection.held = true;
      std::size_t held = 0;
      // Counts the open held connections, this one included, so most_held_ records how many
      // commands waited at once.
      for (const Connection& other : connections) held += other.fd >= 0 && other.held ? 1 : 0;
      std::lock_guard lock(mu_);
      ++held_;
      most_held_ = std::max(most_held_, held);
      changed_.notify_all();
    }
  }
  // Reached only when stopping; closes whatever is still open.
  for (Connection& connection : connections) {
    if (connection.fd >= 0) close(connection.fd);
  }
}

}  // namespace kova::testkit
