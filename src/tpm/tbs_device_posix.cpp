#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tpm/tbs_device.h"
#include "tpm/tpm_errors.h"

namespace kova::tpm {
namespace {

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

// -1 with errno set when the socket does not answer.
int ConnectSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

void WriteAll(int fd, ByteSpan data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw TpmCommandException(kTransportFailed, static_cast<std::uint32_t>(errno));
    sent += static_cast<std::size_t>(n);
  }
}

// Reads until `count` bytes have come or the peer closes; returns how many came.
std::size_t ReadUpTo(int fd, std::uint8_t* data, std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    ssize_t n = read(fd, data + got, count - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw TpmCommandException(kTransportFailed, static_cast<std::uint32_t>(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

bool MeansNoTpm(int error) { return error == ENOENT || error == ENODEV || error == ENXIO; }

}  // namespace

struct TbsDevice::Native {
  std::string socket_path;  // a software TPM's command socket, one connection per command
  int fd = -1;              // the kernel's device
  bool closed = false;
};

std::unique_ptr<TbsDevice> TbsDevice::Open() {
  const char* configured = std::getenv("KOVA_TPM");
  std::string where = configured != nullptr && *configured != '\0' ? configured : kDefaultDevice;
  auto native = std::make_unique<Native>();
  if (where.starts_with(kSocketPrefix)) {
    native->socket_path = where.substr(kSocketPrefix.size());
    int probe = ConnectSocket(native->socket_path);
    if (probe < 0) throw TpmUnavailableException(kNoTpm);
    close(probe);
  } else {
    native->fd = open(where.c_str(), O_RDWR | O_CLOEXEC);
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

Bytes TbsDevice::Submit(ByteSpan command) {
  if (native_->closed) throw ObjectDisposedException("TbsDevice");
  Bytes answer(kAnswerBuffer);
  std::size_t got = 0;
  if (native_->fd >= 0) {
    if (write(native_->fd, command.data(), command.size()) !=
        static_cast<ssize_t>(command.size())) {
      throw TpmCommandException(kTransportFailed, static_cast<std::uint32_t>(errno));
    }
    ssize_t n;
    do {
      n = read(native_->fd, answer.data(), answer.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) throw TpmCommandException(kTransportFailed, static_cast<std::uint32_t>(errno));
    got = static_cast<std::size_t>(n);
  } else {
    Fd fd(ConnectSocket(native_->socket_path));
    if (fd.get() < 0)
      throw TpmCommandException(kTransportFailed, static_cast<std::uint32_t>(errno));
    WriteAll(fd.get(), command);
    // The socket carries no message bounds: the answer's own size field says where it ends.
    got = ReadUpTo(fd.get(), answer.data(), 10);
    if (got == 10) {
      std::uint32_t size = TpmReader(ByteSpan(answer).subspan(2, 4)).ReadU32();
      if (size > answer.size()) throw TpmCommandException(kTransportFailed, size);
      if (size > 10) got += ReadUpTo(fd.get(), answer.data() + 10, size - 10);
    }
  }
  answer.resize(got);
  return answer;
}

}  // namespace kova::tpm
