// A stand-in launcher for self-update tests. One build of testkit/tools/fake_launcher serves as
// many distinct launcher releases: its version and behaviour come from a trailer appended to its
// own bytes, so every (version, behaviour) pair is a different executable with its own hash.
//
//   FakeLauncherSpec spec{.version = 7, .behaviour = FakeBehaviour::kHang, .state_dir = dir};
//   std::string exe = MakeFakeLauncher(spec);   // program bytes + trailer
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace kova::testkit {

enum class FakeBehaviour {
  kGood,        // writes its start marker, keeps running for hold_ms and exits 0
  kCrash,       // aborts before its marker
  kHang,        // never writes its marker and keeps running (up to a minute)
  kExit,        // exits 0 without a marker
  kLateMarker,  // waits delay_ms, writes its marker, then keeps running for hold_ms
};
std::string_view NameOf(FakeBehaviour behaviour);
inline void PrintTo(FakeBehaviour behaviour, std::ostream* os) { *os << NameOf(behaviour); }

struct FakeLauncherSpec {
  std::int64_t version = 1;
  FakeBehaviour behaviour = FakeBehaviour::kGood;
  std::filesystem::path state_dir;  // the per-user folder that holds "self-update"
  int delay_ms = 0;
  int hold_ms = 0;
  // The watch of a launcher it swaps in.
  int marker_wait_ms = 5000;
  int marker_poll_ms = 20;
  // Distinguishes executables of equal version and behaviour.
  std::string salt;
};

// The built program's path (compiled into the tests by CMake).
std::filesystem::path FakeLauncherProgram();

// The program's bytes followed by the trailer.
std::string MakeFakeLauncher(const FakeLauncherSpec& spec);
// Writes the executable (mode 0755 on POSIX) and returns its path.
std::filesystem::path WriteFakeLauncher(const std::filesystem::path& path,
                                        const FakeLauncherSpec& spec);

std::string FakeTrailer(const FakeLauncherSpec& spec);

// Whole-file helpers for tests (the file is closed again at once: on Windows an open file cannot
// be renamed). WriteBytes creates the folders.
std::string ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::string& bytes);
// None when the bytes carry no well-formed trailer.
std::optional<FakeLauncherSpec> ReadFakeTrailer(std::string_view exe_bytes);

}  // namespace kova::testkit
