/*
 * Runs nginx as a child process inside a fresh temporary folder. The constructor writes test
 * certificates into the folder. TryStart then picks a free port, writes the configuration built by
 * Config, spawns nginx in the foreground, and polls until nginx either accepts on the port or
 * exits. Up to three attempts cover a port that is taken in between. Stop sends SIGTERM and reaps
 * the child. The destructor also deletes the folder, so Logged must be read before destruction.
 */
#include "testkit/net/nginx_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "testkit/net/scripted_server.h"
#include "testkit/net/test_ca.h"
#include "testkit/tpm/child_process.h"

namespace kova::testkit {
namespace {

using namespace std::chrono_literals;

void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // The stream is checked after writing, so a failure to open and a failure to write both throw.
  if (!out) throw std::runtime_error("nginx: cannot write " + path.string());
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A missing file yields an empty string rather than an error, so the constructor's failure
  // message can still be built.
  text << in.rdbuf();
  return text.str();
}

std::filesystem::path FreshFolder() {
  std::random_device random;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("kova-nginx-" + std::to_string(random()) + std::to_string(random()));
  // Two random_device draws name the folder, so servers in one run keep separate files. The "temp"
  // subfolder receives every nginx temporary path set in Config.
  std::filesystem::create_directories(dir / "temp");
  return dir;
}

// `text` as one single-quoted nginx string.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    // Backslash-escapes quotes and backslashes, so it's becomes 'it\'s'.
    if (c == '\'' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

std::string Config(const std::filesystem::path& dir, const std::filesystem::path& root,
                   std::uint16_t port, const NginxServer::Options& options) {
  const std::string d = dir.string();
  const std::string temp = d + "/temp/";
  std::string access_log = "  access_log off;\n";
  if (options.log_requests) {
    // Each access line is "<method> <uri> <protocol>", the shape Logged hands back line by line.
    access_log = "  log_format requests '$request_method $request_uri $server_protocol';\n";
    access_log += "  access_log " + d + "/access.log requests;\n";
  }
  std::ostringstream c;
  // "daemon off" keeps the master as the spawned child, so pid_ is the process Stop signals and
  // WaitChild reaps. Every pid, log, certificate and temporary path points into the fresh folder.
  // The empty `types` block with default_type serves every file as octet-stream.
  c << "daemon off;\n"
    << "worker_processes " << options.workers << ";\n"
    << "pid " << d << "/nginx.pid;\n"
    << "error_log " << d << "/error.log warn;\n"
    << "events { worker_connections 1024; }\n"
    << "http {\n"
    << access_log << "  client_body_temp_path " << temp << "body;\n"
    << "  proxy_temp_path " << temp << "proxy;\n"
    << "  fastcgi_temp_path " << temp << "fastcgi;\n"
    << "  uwsgi_temp_path " << temp << "uwsgi;\n"
    << "  scgi_temp_path " << temp << "scgi;\n"
    << "  types { }\n"
    << "  default_type application/octet-stream;\n"
    << "  sendfile on;\n"
    << "  keepalive_requests 100000;\n"
    << "  server {\n"
    << "    listen 127.0.0.1:" << port << (options.http2 ? " ssl http2;\n" : " ssl;\n")
    << "    server_name localhost;\n"
    << "    ssl_certificate " << d << "/server.pem;\n"
    << "    ssl_certificate_key " << d << "/server.key;\n"
    << "    ssl_protocols TLSv1.2 TLSv1.3;\n"
    << "    root " << std::filesystem::absolute(root).string() << ";\n"
    << "    location / { try_files $uri =404; }\n";
  for (const auto& [target, body] : options.answers) {
    // Exact-match locations take precedence over the prefix location /, so these targets are
    // answered without reading the folder.
    c << "    location = " << target << " { return 200 " << Quoted(body) << "; }\n";
  }
  c << "  }\n"
    << "}\n";
  return c.str();
}

bool Accepts(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A completed connect is the readiness signal; nothing is sent, and the socket is closed at
  // once.
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// True when the child has ended (and is reaped).
bool Ended(pid_t pid) {
  int status = 0;
  // WNOHANG returns 0 while the child still runs. A returned pid means the child exited and has
  // been reaped, so it must not be waited on again.
  return waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

std::optional<std::string> NginxServer::Unavailable() {
  if (access(kProgram, X_OK) == 0) return std::nullopt;
  return std::string(kProgram) + " is not installed (scripts/deps installs nginx)";
}

NginxServer::NginxServer(const std::filesystem::path& root) : NginxServer(root, Options{}) {}

NginxServer::NginxServer(const std::filesystem::path& root, Options options) : dir_(FreshFolder()) {
  const TestCertificates certs = MakeTestCertificates();
  WriteFile(dir_ / "ca.pem", certs.CaPem());
  WriteFile(dir_ / "server.pem", certs.ServerCertPem());
  WriteFile(dir_ / "server.key", certs.ServerKeyPem());
  // Limits the key to owner read and write.
  std::filesystem::permissions(dir_ / "server.key", std::filesystem::perms::owner_read |
                                                        std::filesystem::perms::owner_write);
  // A free port may be taken between the probe and nginx's bind; try a few.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Each attempt picks a new port and rewrites the configuration before spawning.
    if (TryStart(root, options)) return;
  }
  const std::string log = ReadFile(dir_ / "error.log");
  // The folder is removed here because the destructor does not run for a constructor that throws.
  std::filesystem::remove_all(dir_);
  throw std::runtime_error("nginx did not start: " + log);
}

bool NginxServer::TryStart(const std::filesystem::path& root, const Options& options) {
  port_ = UnusedPort();
  WriteFile(dir_ / "nginx.conf", Config(dir_, root, port_, options));
  pid_ = SpawnChild({kProgram, "-p", dir_.string() + "/", "-c", (dir_ / "nginx.conf").string(),
                     "-e", (dir_ / "error.log").string()},
                    dir_, {}, dir_ / "stdout.log", dir_ / "stderr.log");
  // Polls every 10 ms for up to 10 seconds.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Ended(pid_)) {
      // The child has already been reaped by Ended, so pid_ is cleared to keep Stop from
      // signalling or waiting on it.
      pid_ = -1;
      return false;
    }
    if (Accepts(port_)) return true;
    std::this_thread::sleep_for(10ms);
  }
  // nginx is still running but never accepted. It is stopped so the next attempt starts clean.
  Stop();
  return false;
}

NginxServer::~NginxServer() {
  Stop();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string NginxServer::BaseUrl() const {
  return "https://localhost:" + std::to_string(port_) + "/";
}

std::vector<std::string> NginxServer::Logged() const {
  std::ifstream in(dir_ / "access.log", std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void NginxServer::Stop() {
  // A pid_ of -1 means the server never started, was reaped by Ended, or was already stopped, so
  // Stop can be called any number of times.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);  // fast shutdown: the master stops its workers, then exits
  WaitChild(pid_);
  pid_ = -1;
}

}  // namespace kova::testkit
