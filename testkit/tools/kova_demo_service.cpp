// Development tool: the local signed service of the launcher demo. It serves a signed release
// (the game program given plus some megabytes of other files, signed with the testkit's keys)
// over TLS on 127.0.0.1, and the test gate beside it, each on a port of its own, so that a
// launcher built with these addresses, keys and CA talks to it as to its channel's service.
// The launcher refuses Play on a PC without a TPM, so a software TPM runs beside them. The gate
// gives tickets only to attested requests, so the first Play registers the PC's TPM with it;
// with --no-attestation it attests nothing (its nonce route answers 404, as a gate that does not
// ask for attestation does), so Play needs no registration and the ticket comes without a quote.
//
//   kova_demo_service keys <folder>
//       writes release.pem and status.pem, the public halves of the keys the release is signed
//       with (the launcher's build takes them as its trust roots), and ends
//   kova_demo_service serve <folder> <host port> <gate port> --game <program> [--megabytes <n>]
//                     [--game-name <path in the release>] [--tpm-port <port>] [--no-attestation]
//       writes <folder>/ca.pem (the CAs of both servers), <folder>/tpm.txt (the launcher's
//       KOVA_TPM setting for the software TPM; with --tpm-port the TPM serves on that TCP port
//       and tpm.txt holds "127.0.0.1 <port>", what the testkit's tbs.dll reads, and ek-cert.der
//       the TPM's EK certificate), then <folder>/ready, and serves until a file <folder>/stop
//       appears. Meanwhile a file <folder>/refuse-key makes the gate refuse registrations
//       ("unknown-registration"), a file <folder>/tpm-stopped stops the software TPM (it
//       starts again, over the same state, once the file is gone), and a file
//       <folder>/launcher-offer holding the line "<version> <executable>" makes the host offer that
//       executable as the launcher of that version (a signed launcher pointer and its chunks).
//       A file <folder>/count-loaded is answered with <folder>/loaded.txt: the number of
//       transient objects and sessions loaded in the software TPM (what no program holds any
//       more once every TPM context is closed), and is removed. While a file <folder>/hold-chunks
//       exists, the host answers half of the chunks of the release and of each launcher it offers
//       and holds the answers to the others until the file is gone, so that a download stays
//       under way (the demo takes its picture then). While a file <folder>/hold-head exists, it
//       holds every answer to the head until the file is gone, so that a launcher's check waits.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "testkit/net/scripted_server.h"
#include "testkit/net/serve_tree.h"
#include "testkit/release/head_builder.h"
#include "testkit/release/host_tree.h"
#include "testkit/release/release_builder.h"
#include "testkit/release/test_keys.h"
#include "testkit/tpm/fake_gate.h"
#include "testkit/tpm/software_tpm.h"

namespace {

using namespace kova;
namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteAll(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string Noise(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

struct Options {
  fs::path game;
  std::string game_name = "system/l2.run";
  std::size_t megabytes = 24;
  std::uint16_t tpm_port = 0;
  bool attestation = true;
};

testkit::BuiltRelease DemoRelease(const std::string& game, const std::string& game_name,
                                  std::size_t megabytes) {
  testkit::ManifestSpec release;
  release.version = 1;
  release.chunk_max = 1 << 20;
  const std::size_t each = std::max<std::size_t>(1, megabytes / 2) << 20;
  release.files = {{game_name, game},
                   {"system/l2.ini", "[Engine]\nDemo=1\n"},
                   {"maps/demo.unr", Noise(each, 3), "art"},
                   {"textures/demo.utx", Noise(each, 4), "art"}};
  return testkit::BuildRelease(release);
}

std::uint32_t U32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  if (at + 4 > bytes.size()) throw std::runtime_error("a short TPM answer");
  return static_cast<std::uint32_t>(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 |
         bytes[at + 3];
}

// How many handles of the range that starts at `first` the TPM has loaded
// (TPM2_GetCapability of TPM_CAP_HANDLES).
std::uint32_t LoadedHandles(const testkit::SoftwareTpm& tpm, std::uint32_t first) {
  std::vector<std::uint8_t> command = {0x80, 0x01, 0, 0, 0, 22, 0, 0, 0x01, 0x7A, 0, 0, 0, 1};
  for (std::uint32_t word : {first, 64u}) {
    for (int shift = 24; shift >= 0; shift -= 8) command.push_back((word >> shift) & 0xFF);
  }
  const std::vector<std::uint8_t> answer = tpm.Submit(command);
  if (U32(answer, 6) != 0) throw std::runtime_error("the TPM refused TPM2_GetCapability");
  return U32(answer, 15);
}

// While the chunk hold is on, the host answers half of the chunks of each release or launcher it
// serves and holds the answers to the others until the hold is off, so that their download stays
// under way. While the head hold is on, it holds every answer to the head until that hold is off,
// so that a launcher's check cannot go on meanwhile.
class AnswerHold {
 public:
  void Set(bool hold) {
    {
      std::lock_guard lock(mu_);
      hold_ = hold;
    }
    released_.notify_all();
  }
  void SetHead(bool hold) {
    {
      std::lock_guard lock(mu_);
      head_held_ = hold;
      head_said_ = false;
    }
    released_.notify_all();
  }

  // Serves every file of `tree` from `host`, its chunks and its head through the holds.
  void Serve(testkit::ScriptedServer& host, const testkit::HostTree& tree) {
    testkit::ServeTree(host, tree);
    std::size_t count = 0;
    for (const auto& [path, bytes] : tree.Files()) count += path.rfind("chunks/", 0) == 0;
    Chunks* chunks = nullptr;
    {
      std::lock_guard lock(mu_);
      chunks = &served_.emplace_back(Chunks{count, count / 2});
    }
    for (const auto& [path, bytes] : tree.Files()) {
      testkit::ScriptedRoute route;
      route.body = bytes;
      if (path == "head.json") {
        host.Respond("/" + path, [this, route](const testkit::RecordedRequest&) {
          PassHead();
          return route;
        });
      }
      if (path.rfind("chunks/", 0) != 0) continue;
      host.Respond("/" + path, [this, chunks, route](const testkit::RecordedRequest&) {
        Pass(*chunks);
        return route;
      });
    }
  }

 private:
  struct Chunks {
    std::size_t count;
    std::size_t free;
    std::size_t answered = 0;
    bool said = false;
  };

  // Returns once the answer to one of `chunks` may be sent.
  void Pass(Chunks& chunks) {
    std::unique_lock lock(mu_);
    if (hold_ && chunks.answered >= chunks.free) {
      if (!chunks.said) {
        chunks.said = true;
        std::printf("the host holds chunks (%zu of %zu answered)\n", chunks.answered,
                    chunks.count);
        std::fflush(stdout);
      }
      released_.wait(lock, [this] { return !hold_; });
    }
    ++chunks.answered;
  }

  // Returns once the answer to the head may be sent.
  void PassHead() {
    std::unique_lock lock(mu_);
    if (head_held_ && !head_said_) {
      head_said_ = true;
      std::printf("the host holds the head\n");
      std::fflush(stdout);
    }
    released_.wait(lock, [this] { return !head_held_; });
  }

  std::mutex mu_;
  std::condition_variable released_;
  bool hold_ = false;
  bool head_held_ = false;
  bool head_said_ = false;
  std::list<Chunks> served_;  // never moves an element, which the routes point at
};

// Serves the launcher that `offer` names ("<version> <executable>") when it changed.
void OfferLauncher(testkit::ScriptedServer& host, AnswerHold& holds, const fs::path& offer,
                   std::string& offered) {
  if (!fs::exists(offer)) return;
  std::string text = ReadAll(offer);
  if (text.empty() || text.back() != '\n') return;  // not all written yet
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text == offered) return;
  offered = text;
  const std::size_t blank = text.find(' ');
  if (blank == std::string::npos) throw std::runtime_error("launcher-offer: <version> <executable>");
  testkit::PointerSpec pointer;
  pointer.version = std::stoll(text.substr(0, blank));
  pointer.launcher = ReadAll(text.substr(blank + 1));
  pointer.chunk_max = 1 << 20;
  testkit::HostTree tree;
  tree.AddPointer(testkit::BuildPointer(pointer));
  holds.Serve(host, tree);
  std::printf("the host offers launcher %lld (%zu bytes)\n",
              static_cast<long long>(pointer.version), pointer.launcher.size());
}

int Serve(const fs::path& folder, std::uint16_t host_port, std::uint16_t gate_port,
          const Options& options) {
  std::printf("building a signed demo release of about %zu MB\n", options.megabytes);
  const testkit::BuiltRelease release =
      DemoRelease(ReadAll(options.game), options.game_name, options.megabytes);
  testkit::HeadSpec head = testkit::HeadIssuedNow(release.Ref(), std::chrono::hours(6));
  head.notes = "Demo release 1.\nServed from this machine.";
  testkit::HostTree tree;
  tree.AddRelease(release).AddHead(testkit::BuildHead(head));

  AnswerHold holds;
  testkit::ScriptedServer host(testkit::ScriptedServer::Mode::kTls, host_port);
  // The host's threads are joined when it stops: no answer may still be held then.
  struct ReleaseAtEnd {
    AnswerHold& holds;
    ~ReleaseAtEnd() {
      holds.Set(false);
      holds.SetHead(false);
    }
  } release_at_end{holds};
  holds.Serve(host, tree);
  if (auto why = testkit::SoftwareTpm::Unavailable()) {
    throw std::runtime_error("the software TPM cannot run: " + *why);
  }
  testkit::SoftwareTpm tpm(options.tpm_port);
  testkit::FakeGate gate(testkit::SoftwareTpm::IssuerCertificatePem(), gate_port);
  if (options.attestation) {
    gate.RequireAttestation(true);
  } else {
    gate.Script("/v1/ticket/nonce", testkit::ScriptedRoute{404});
  }
  gate.SetOutcome("in");
  WriteAll(folder / "ca.pem", ReadAll(host.CaFile()) + ReadAll(gate.CaFile()));
  if (options.tpm_port != 0) {
    WriteAll(folder / "tpm.txt", "127.0.0.1 " + std::to_string(options.tpm_port) + "\n");
    const std::vector<std::uint8_t> ek = tpm.EkCertificate();
    WriteAll(folder / "ek-cert.der", std::string(ek.begin(), ek.end()));
  } else {
    WriteAll(folder / "tpm.txt", tpm.DeviceSetting());
  }
  std::printf("head and content host %s, gate %s\n", host.BaseUrl().c_str(),
              gate.BaseUrl().c_str());
  WriteAll(folder / "ready", "");
  std::fflush(stdout);

  const fs::path stop = folder / "stop";
  bool refusing = false;
  bool holding = false;
  bool holding_head = false;
  std::string offered;
  while (!fs::exists(stop)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const bool refuse = fs::exists(folder / "refuse-key");
    if (refuse != refusing) {
      refusing = refuse;
      if (refuse) {
        gate.Script("/v1/device/register",
                    testkit::FakeGate::Refusal(403, "unknown-registration"));
      } else {
        gate.Unscript("/v1/device/register");
      }
      std::printf("the gate %s registrations\n", refuse ? "refuses" : "accepts");
    }
    const bool stopped = fs::exists(folder / "tpm-stopped");
    if (stopped == tpm.Running()) {
      if (stopped) {
        tpm.Stop();
      } else {
        tpm.Start();
      }
      std::printf("the software TPM %s\n", stopped ? "stopped" : "runs again");
    }
    const bool hold = fs::exists(folder / "hold-chunks");
    if (hold != holding) {
      holding = hold;
      holds.Set(hold);
      std::printf("the host %s\n", hold ? "may hold chunks" : "answers every chunk");
    }
    const bool hold_head = fs::exists(folder / "hold-head");
    if (hold_head != holding_head) {
      holding_head = hold_head;
      holds.SetHead(hold_head);
      std::printf("the host %s\n", hold_head ? "may hold the head" : "answers the head");
    }
    OfferLauncher(host, holds, folder / "launcher-offer", offered);
    if (fs::exists(folder / "count-loaded") && tpm.Running()) {
      const std::uint32_t loaded = LoadedHandles(tpm, 0x80000000) +
                                   LoadedHandles(tpm, 0x02000000) +
                                   LoadedHandles(tpm, 0x03000000);
      WriteAll(folder / "loaded.txt", std::to_string(loaded) + "\n");
      fs::remove(folder / "count-loaded");
    }
    std::fflush(stdout);
  }
  holds.Set(false);
  holds.SetHead(false);
  std::printf("stopping: %zu requests to the host, %zu to the gate\n", host.Requests().size(),
              gate.Requests());
  for (const auto& ask : gate.TicketAsks()) {
    std::printf("  ticket for %s: %s\n", ask.account.c_str(),
                ask.refusal.empty() ? "given" : ask.refusal.c_str());
  }
  host.Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 3 && std::strcmp(argv[1], "keys") == 0) {
      const fs::path folder = argv[2];
      fs::create_directories(folder);
      WriteAll(folder / "release.pem", testkit::TestKey::Release().Pem());
      WriteAll(folder / "status.pem", testkit::TestKey::Status().Pem());
      return 0;
    }
    if (argc >= 5 && std::strcmp(argv[1], "serve") == 0) {
      Options options;
      for (int i = 5; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--no-attestation") {
          options.attestation = false;
          continue;
        }
        if (i + 1 >= argc) throw std::runtime_error(option + " needs a value");
        const std::string value = argv[++i];
        if (option == "--game") {
          options.game = value;
        } else if (option == "--game-name") {
          options.game_name = value;
        } else if (option == "--megabytes") {
          options.megabytes = std::stoul(value);
        } else if (option == "--tpm-port") {
          options.tpm_port = static_cast<std::uint16_t>(std::stoul(value));
        } else {
          throw std::runtime_error("unknown option " + option);
        }
      }
      if (options.game.empty()) throw std::runtime_error("serve needs --game <program>");
      fs::create_directories(argv[2]);
      return Serve(argv[2], static_cast<std::uint16_t>(std::stoul(argv[3])),
                   static_cast<std::uint16_t>(std::stoul(argv[4])), options);
    }
    std::fprintf(stderr,
                 "usage: kova_demo_service keys <folder>\n"
                 "       kova_demo_service serve <folder> <host port> <gate port> --game <program>"
                 " [--megabytes <n>] [--game-name <path>] [--tpm-port <port>]"
                 " [--no-attestation]\n");
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", DescribeException(e).c_str());
    return 1;
  }
}
