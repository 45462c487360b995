#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tpm/tbs_device.h"
#include "tpm/tpm_errors.h"

namespace kova::tpm {
namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* kDefaultDevice = "/dev/tpmrm0";
constexpr std::string_view kSocketPrefix = "socket:";
constexpr const char* kTransportFailed = "the TPM transport failed";
constexpr const char* kNoTpm =
    "could not open a TPM context (is there a TPM, and is it enabled in firmware?)";

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// What ends one command's waits: the end of its time, counted from `limit` (for the message), or
// the device's abort, which makes `abort_fd` readable.
struct Deadline {
  Deadline(milliseconds limit_in, int abort_fd_in)
      : limit(limit_in), at(SteadyClock::now() + limit_in), abort_fd(abort_fd_in) {}

  milliseconds Left() const {
    return std::max(std::chrono::ceil<milliseconds>(at - SteadyClock::now()), milliseconds(0));
  }
  [[noreturn]] void Passed() const {
    throw TpmCommandException(TbsDevice::NoAnswerWithin(limit), ETIMEDOUT);
  }

  milliseconds limit;
  SteadyClock::time_point at;
  int abort_fd;
};

// Waits until `fd` is ready for `events`; a transport failure once the deadline has passed or the
// device is aborted.
void AwaitReady(int fd, short events, const Deadline& deadline) {
  for (;;) {
    const milliseconds left = deadline.Left();
    if (left.count() == 0) deadline.Passed();
    pollfd ready[2] = {{fd, events, 0}, {deadline.abort_fd, POLLIN, 0}};
    const int n = poll(ready, 2, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX)));
    if (n > 0 && ready[1].revents != 0) throw TpmCommandException(TbsDevice::kAborted, ECANCELED);
    // Ready, or hung up or failed: the read or write that follows tells which.
    if (n > 0) return;
    if (n < 0 && errno != EINTR) {
      throw TpmCommandException(kTransportFailed, static_cast<std::uint32_t>(errno));
    }
  }
}

// -1 with errno set when the socket does not answer. The connect waits for room in a busy
// server's queue no longer than `within`; the socket it gives is non-blocking.
int ConnectSocket(const std::string& path, milliseconds within) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval wait{};
  wait.tv_sec = static_cast<time_t>(within.count() / 1000);
  wait.tv_usec = static_cast<suseconds_t>(within.count() % 1000 * 1000);
  if (wait.tv_sec == 0 && wait.tv_usec == 0) wait.tv_usec = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

void WriteAll(int fd, ByteSpan data, const Deadline& deadline) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      AwaitReady(fd, POLLOUT, deadline);
      continue;
    }
    if (n <= 0) throw TpmCommandException(kTransportFailed, static_cast<std::uint32_t>(errno));
    sent += static_cast<std::size_t>(n);
  }
}

// Reads what has come, waiting for something before the deadline; 0 when the peer has closed.
std::size_t ReadSome(int fd, std::uint8_t* data, std::size_t count, const Deadline& deadline) {
  for (;;) {
    AwaitReady(fd, POLLIN, deadline);
    ssize_t n = read(fd, data, count);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      throw TpmCommandException(kTransportFailed, static_cast<std::uint32_t>(errno));
    }
  }
}

// Reads until `count` bytes have come or the peer closes; returns how many came.
std::size_t ReadUpTo(int fd, std::uint8_t* data, std::size_t count, const Deadline& deadline) {
  std::size_t got = 0;
  while (got < count) {
    std::size_t n = ReadSome(fd, data + got, count - got, deadline);
    if (n == 0) break;
    got += n;
  }
  return got;
}

bool MeansNoTpm(int error) { return error == ENOENT || error == ENODEV || error == ENXIO; }

}  // namespace

struct TbsDevice::Native {
  ~Native() {
    if (abort_read >= 0) close(abort_read);
    if (abort_write >= 0) close(abort_write);
  }

  std::string socket_path;  // a software TPM's command socket, one connection per command
  int fd = -1;              // the kernel's device, non-blocking: a command runs while we poll
  milliseconds answer_within{};
  bool closed = false;
  // A pipe in every wait of a command: Abort writes to it, from any thread, and it stays readable.
  int abort_read = -1;
  int abort_write = -1;
  std::atomic<bool> aborted{false};
};

std::unique_ptr<TbsDevice> TbsDevice::Open(milliseconds answer_within) {
  const char* configured = std::getenv("KOVA_TPM");
  std::string where = configured != nullptr && *configured != '\0' ? configured : kDefaultDevice;
  auto native = std::make_unique<Native>();
  native->answer_within = answer_within;
  int abort_pipe[2];
  if (pipe2(abort_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw TpmCommandException("could not open a TPM context", static_cast<std::uint32_t>(errno));
  }
  native->abort_read = abort_pipe[0];
  native->abort_write = abort_pipe[1];
  if (where.starts_with(kSocketPrefix)) {
    native->socket_path = where.substr(kSocketPrefix.size());
    int probe = ConnectSocket(native->socket_path, answer_within);
    if (probe < 0) throw TpmUnavailableException(kNoTpm);
    close(probe);
  } else {
    native->fd = open(where.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (native->fd < 0) {
      if (MeansNoTpm(errno)) throw TpmUnavailableException(kNoTpm);
      throw TpmCommandException("could not open a TPM context", static_cast<std::uint32_t>(errno));
    }
  }
  return std::unique_ptr<TbsDevice>(new TbsDevice(std::move(native)));
}

TbsDevice::TbsDevice(std::unique_ptr<Native> native) : native_(std::move(native)) {}

TbsDevice::~TbsDevice() { Close(); }

void TbsDevice::Close() noexcept {
  if (native_->closed) return;
  native_->closed = true;
  if (native_->fd >= 0) close(native_->fd);
  native_->fd = -1;
}

void TbsDevice::Abort() noexcept {
  if (native_->aborted.exchange(true)) return;
  const char abort = 'a';
  (void)!write(native_->abort_write, &abort, 1);
}

Bytes TbsDevice::Submit(ByteSpan command) {
  if (native_->closed) throw ObjectDisposedException("TbsDevice");
  if (native_->aborted) throw TpmCommandException(kAborted, ECANCELED);
  const Deadline deadline(native_->answer_within, native_->abort_read);
  Bytes answer(kAnswerBuffer);
  std::size_t got = 0;
  if (native_->fd >= 0) {
    // The device takes a command whole and gives its answer whole.
    ssize_t n;
    do {
      n = write(native_->fd, command.data(), command.size());
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(command.size())) {
      throw TpmCommandException(kTransportFailed, static_cast<std::uint32_t>(errno));
    }
    got = ReadSome(native_->fd, answer.data(), answer.size(), deadline);
  } else {
    Fd fd(ConnectSocket(native_->socket_path, deadline.Left()));
    if (fd.get() < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) deadline.Passed();
      throw TpmCommandException(kTransportFailed, static_cast<std::uint32_t>(errno));
    }
    WriteAll(fd.get(), command, deadline);
    // The socket carries no message bounds: the answer's own size field says where it ends.
    got = ReadUpTo(fd.get(), answer.data(), 10, deadline);
    if (got == 10) {
      std::uint32_t size = TpmReader(ByteSpan(answer).subspan(2, 4)).ReadU32();
      if (size > answer.size()) throw TpmCommandException(kTransportFailed, size);
      if (size > 10) got += ReadUpTo(fd.get(), answer.data() + 10, size - 10, deadline);
    }
  }
  answer.resize(got);
  return answer;
}

}  // namespace kova::tpm
