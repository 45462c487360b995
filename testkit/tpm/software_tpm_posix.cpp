/*
 * Runs swtpm as a child process for each SoftwareTpm. The first call to PristineState in a process
 * makes, or finds already made, a TPM state shared by the test processes of one run. Each instance
 * copies that state into its own mkdtemp folder and starts swtpm over the copy. Commands reach the
 * TPM through Connect, a fresh Unix or TCP connection each time: raw through Submit, or through
 * tpm2-tools programs through Tool. Stop sends an orderly shutdown before SIGTERM, so Stop and
 * Start can restart the TPM over the same state.
 */
#include "testkit/tpm/software_tpm.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "testkit/tpm/child_process.h"

namespace kova::testkit {
namespace fs = std::filesystem;
namespace {

// The programs Unavailable looks for; the first one missing becomes the reason to skip.
constexpr const char* kPrograms[] = {
    "swtpm",         "swtpm_setup", "swtpm_localca",          "tpm2_createek",
    "tpm2_createak", "tpm2_quote",  "tpm2_activatecredential"};

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Keyed by the user id, so users sharing a temporary folder never touch each other's caches.
std::string CachePrefix() { return "kova-swtpm-" + std::to_string(getuid()) + "-"; }

// Caches of earlier test runs whose runner has gone away.
void RemoveStaleCaches(const fs::path& temp) {
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(temp, ec)) {
    std::string name = entry.path().filename().string();
    // Only entries with this user's prefix are looked at, and never through a symlink.
    if (name.rfind(CachePrefix(), 0) != 0 || entry.is_symlink()) continue;
    std::string rest = name.substr(CachePrefix().size());
    // Both the folder "<prefix>1234" and its lock file "<prefix>1234.lock" reduce to 1234 here. A
    // name whose rest is not all digits is left alone.
    if (rest.size() > 5 && rest.ends_with(".lock")) rest.resize(rest.size() - 5);
    char* end = nullptr;
    long pid = std::strtol(rest.c_str(), &end, 10);
    if (end == rest.c_str() || *end != '\0') continue;
    // kill with signal 0 only probes. ESRCH means no such process, so the run that made the cache
    // is gone; any other failure, such as EPERM, leaves the entry in place.
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) fs::remove_all(entry.path(), ec);
  }
}

void Manufacture(const fs::path& root) {
  // Starts from nothing, so a half-made cache from a failed attempt does not carry over.
  fs::remove_all(root);
  fs::create_directories(root / "ca");
  fs::create_directories(root / "state");
  // Only the owner may enter the folder that holds the CA's signing key.
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace);
  const std::string ca = (root / "ca").string();
  WriteText(root / "ca" / "swtpm-localca.conf",
            "statedir = " + ca + "\nsigningkey = " + ca + "/signkey.pem\nissuercert = " + ca +
                "/issuercert.pem\ncertserial = " + ca + "/certserial\n");
  WriteText(root / "ca" / "swtpm-localca.options",
            "--platform-manufacturer Telvora\n--platform-version 2.1\n--platform-model test\n");
  WriteText(root / "swtpm_setup.conf",
            "create_certs_tool = " + FindProgram("swtpm_localca").string() +
                "\ncreate_certs_tool_config = " + ca +
                "/swtpm-localca.conf\ncreate_certs_tool_options = " + ca +
                "/swtpm-localca.options\nactive_pcr_banks = sha256\n");
  ChildResult setup =
      RunChild({"swtpm_setup", "--tpm2", "--tpmstate", (root / "state").string(),
                "--create-ek-cert", "--create-platform-cert", "--config",
                (root / "swtpm_setup.conf").string(), "--logfile", (root / "setup.log").string()},
               root);
  if (setup.exit_code != 0) {
    throw std::runtime_error("swtpm_setup failed; see " + (root / "setup.log").string());
  }
  // The marker is written last; PristineState treats a cache without it as unmade and manufactures
  // it again.
  WriteText(root / "ready", "");
}

// The pristine manufactured state, made once per test run. Every test process of one ctest run
// shares the parent process id, so the cache is keyed by it and guarded by a lock file.
fs::path PristineState() {
  static std::once_flag once;
  static fs::path state;
  std::call_once(once, [] {
    fs::path temp = fs::temp_directory_path();
    // Every test process started by one runner shares the same parent process id, so they all find
    // the same root.
    fs::path root = temp / (CachePrefix() + std::to_string(getppid()));
    fs::path lock_path = root.string() + ".lock";
    int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // flock blocks while another process holds the lock, for example while it manufactures. Once
    // the lock is taken, the ready marker tells whether anything is left to do.
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
      throw std::runtime_error("cannot lock " + lock_path.string());
    }
    try {
      if (!fs::exists(root / "ready")) {
        // Stale caches are swept only by a process that has to manufacture.
        RemoveStaleCaches(temp);
        Manufacture(root);
      }
    } catch (...) {
      close(lock);
      throw;
    }
    close(lock);
    state = root / "state";
  });
  // Once the state is made, later calls in this process return the stored path without locking.
  return state;
}

sockaddr_un SocketAddress(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The >= leaves room for the terminating zero that strcpy writes.
  if (path.string().size() >= sizeof address.sun_path) {
    throw std::runtime_error("socket path too long: " + path.string());
  }
  std::strcpy(address.sun_path, path.c_str());
  return address;
}

int ConnectTo(int family, const sockaddr* address, socklen_t size) {
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // A failed connect closes the socket and gives -1, which Start reads as not listening yet.
  if (connect(fd, address, size) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void ReadExactly(int fd, std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = read(fd, data, size);
    // An end of stream before the count is reached is an error, not a short read.
    if (n <= 0) throw std::runtime_error("the software TPM closed the connection");
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

std::optional<std::string> SoftwareTpm::Unavailable() {
  for (const char* program : kPrograms) {
    if (FindProgram(program).empty()) {
      return std::string(program) + " is not installed (packages swtpm, swtpm-tools, tpm2-tools)";
    }
  }
  return std::nullopt;
}

std::string SoftwareTpm::IssuerCertificatePem() {
  std::ifstream in(PristineState().parent_path() / "ca" / "issuercert.pem", std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the software TPM's issuer certificate");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

SoftwareTpm::SoftwareTpm() : SoftwareTpm(0) {}

SoftwareTpm::SoftwareTpm(std::uint16_t tcp_port) : tcp_port_(tcp_port) {
  fs::path pristine = PristineState();
  std::string pattern = (fs::temp_directory_path() / "kova-tpm-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so pattern then holds the created folder's path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  // The pristine state stays untouched; whatever this TPM changes lives in its own folder and is
  // removed with it in the destructor.
  fs::copy(pristine, dir_ / "state", fs::copy_options::recursive);
  Start();
}

SoftwareTpm::~SoftwareTpm() {
  Stop();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

int SoftwareTpm::Connect() const {
  if (tcp_port_ != 0) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(tcp_port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ConnectTo(AF_INET, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  sockaddr_un address = SocketAddress(File("tpm.sock"));
  return ConnectTo(AF_UNIX, reinterpret_cast<sockaddr*>(&address), sizeof address);
}

void SoftwareTpm::Start() {
  // Does nothing while a child is running, so calling Start twice starts only one swtpm.
  if (pid_ >= 0) return;
  const std::string port = std::to_string(tcp_port_);
  // The control channel takes the next port, so port 2321 gives 2322. In the Unix form these two
  // strings go unused.
  const std::string control = std::to_string(tcp_port_ + 1);
  std::vector<std::string> server =
      tcp_port_ != 0
          ? std::vector<std::string>{"--server", "type=tcp,port=" + port + ",bindaddr=127.0.0.1",
                                     "--ctrl", "type=tcp,port=" + control + ",bindaddr=127.0.0.1"}
          : std::vector<std::string>{"--server", "type=unixio,path=" + File("tpm.sock").string(),
                                     "--ctrl",
                                     "type=unixio,path=" + File("tpm.sock.ctrl").string()};
  std::vector<std::string> args{"swtpm", "socket", "--tpm2"};
  args.insert(args.end(), server.begin(), server.end());
  // With these flags swtpm performs TPM2_Startup itself, so clients can send commands at once.
  args.insert(args.end(), {"--tpmstate", "dir=" + File("state").string(), "--flags",
                           "not-need-init,startup-clear"});
  pid_ = SpawnChild(args, dir_, {}, File("swtpm.out"), File("swtpm.err"));
  // swtpm opens its socket some time after the spawn. Up to 500 tries, 10 ms apart, give it about
  // five seconds. A connection that succeeds is closed at once.
  for (int attempt = 0; attempt < 500; ++attempt) {
    int fd = Connect();
    if (fd >= 0) {
      close(fd);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Stops the child before throwing, so no swtpm is left running.
  Stop();
  throw std::runtime_error("swtpm did not open its socket");
}

void SoftwareTpm::Stop() {
  if (pid_ < 0) return;
  // TPM2_Shutdown(TPM_SU_CLEAR): an orderly stop, so no dictionary-attack lockout builds up.
  static constexpr std::uint8_t kShutdown[] = {0x80, 0x01, 0, 0, 0, 0x0C, 0, 0, 1, 0x45, 0, 0};
  try {
    // If this fails, for example because swtpm has already exited, the kill below still runs.
    Submit(kShutdown);
  } catch (const std::exception&) {
    // Stopping anyway.
  }
  kill(pid_, SIGTERM);
  WaitChild(pid_);
  // Marked stopped, so Running reports false and a second Stop, such as the destructor's, does
  // nothing.
  pid_ = -1;
}

std::string SoftwareTpm::Tcti() const {
  if (tcp_port_ != 0) return "swtpm:host=127.0.0.1,port=" + std::to_string(tcp_port_);
  return "swtpm:path=" + File("tpm.sock").string();
}

std::vector<std::uint8_t> SoftwareTpm::EkCertificate() const {
  // Reads with owner authorization into a file in Dir(), then returns that file's bytes.
  Tool({"tpm2_nvread", "0x01c00002", "-C", "o", "-o", File("ek-cert.der").string()});
  return ReadFile("ek-cert.der");
}

std::vector<std::uint8_t> SoftwareTpm::ReadFile(const std::string& name) const {
  std::ifstream in(File(name), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + File(name).string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void SoftwareTpm::WriteFile(const std::string& name, std::span<const std::uint8_t> data) const {
  std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + File(name).string());
}

std::string SoftwareTpm::Tool(const std::vector<std::string>& args) const {
  // TSS2_LOG=all+none turns off the TSS library's logging, so the standard error holds only the
  // tool's own messages.
  ChildResult result = RunChild(args, dir_, {"TPM2TOOLS_TCTI=" + Tcti(), "TSS2_LOG=all+none"});
  if (result.exit_code != 0) {
    std::string command;
    // The failure message joins the arguments with single spaces.
    for (const std::string& a : args) command += (command.empty() ? "" : " ") + a;
    throw std::runtime_error(command + " failed: " + result.err);
  }
  return result.out;
}

std::vector<std::uint8_t> SoftwareTpm::Submit(std::span<const std::uint8_t> command) const {
  int fd = Connect();
  if (fd < 0) throw std::runtime_error("cannot connect to the software TPM");
  // Every answer starts with a 10-byte header like a command's; bytes 2 to 5 hold its total size,
  // big-endian.
  std::vector<std::uint8_t> answer(10);
  try {
    std::size_t sent = 0;
    while (sent < command.size()) {
      ssize_t n = send(fd, command.data() + sent, command.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("cannot write to the software TPM");
      sent += static_cast<std::size_t>(n);
    }
    ReadExactly(fd, answer.data(), 10);
    std::uint32_t size =
        static_cast<std::uint32_t>(answer[2]) << 24 | answer[3] << 16 | answer[4] << 8 | answer[5];
    // A size below the header or above 64 KiB is refused before the buffer grows. A size of
    // exactly 10 leaves nothing more to read.
    if (size < 10 || size > 65536) throw std::runtime_error("a bad TPM answer size");
    answer.resize(size);
    ReadExactly(fd, answer.data() + 10, size - 10);
  } catch (...) {
    // The descriptor is closed on the error path too before the exception goes on.
    close(fd);
    throw;
  }
  close(fd);
  return answer;
}

}  // namespace kova::testkit
