/*
 * Builds fake launcher executables for self-update tests by appending a text trailer to a prebuilt
 * program, and reads that trailer back. The trailer is newline-separated key=value lines, then the
 * body length as 8 zero-padded decimal digits, then the magic, so a reader finds it from the end
 * of the file without knowing the program's size. FakeTrailer and ReadFakeTrailer must agree on
 * the keys and on kNames.
 */
#include "testkit/selfupdate/fake_launcher.h"

#include <array>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace kova::testkit {

namespace {

constexpr std::string_view kMagic = "KOVAFAKE";
constexpr std::size_t kLengthDigits = 8;

// Indexed by the FakeBehaviour value, so this order must match the enum's for NameOf and
// ReadFakeTrailer.
constexpr std::array<std::string_view, 5> kNames = {"good", "crash", "hang", "exit", "late-marker"};

}  // namespace

std::string_view NameOf(FakeBehaviour behaviour) {
  return kNames[static_cast<std::size_t>(behaviour)];
}

std::filesystem::path FakeLauncherProgram() {
#ifdef KOVA_FAKE_LAUNCHER_PATH
  // The program's path is fixed when the test executable is built; without the macro every call
  // throws.
  return KOVA_FAKE_LAUNCHER_PATH;
#else
  throw std::runtime_error("this test executable was built without the fake launcher");
#endif
}

std::string FakeTrailer(const FakeLauncherSpec& spec) {
  std::ostringstream body;
  body << "\nversion=" << spec.version << "\nbehaviour=" << NameOf(spec.behaviour)
       << "\nstate=" << spec.state_dir.string() << "\ndelay=" << spec.delay_ms
       << "\nhold=" << spec.hold_ms << "\nwait=" << spec.marker_wait_ms
       << "\npoll=" << spec.marker_poll_ms << "\nsalt=" << spec.salt << "\n";
  // Zero-padded to the fixed width; a 120-byte body gives "00000120" just before the magic.
  std::string length = std::to_string(body.str().size());
  length.insert(0, kLengthDigits - length.size(), '0');
  return body.str() + length + std::string(kMagic);
}

std::optional<FakeLauncherSpec> ReadFakeTrailer(std::string_view bytes) {
  const std::size_t footer = kLengthDigits + kMagic.size();
  // Rejects anything shorter than the 16-byte footer or not ending in the magic, such as a program
  // with no trailer.
  if (bytes.size() < footer || bytes.substr(bytes.size() - kMagic.size()) != kMagic) {
    return std::nullopt;
  }
  const std::string_view digits = bytes.substr(bytes.size() - footer, kLengthDigits);
  std::size_t length = 0;
  for (char c : digits) {
    // Any non-digit in the length field rejects the trailer.
    if (c < '0' || c > '9') return std::nullopt;
    length = length * 10 + static_cast<std::size_t>(c - '0');
  }
  // The body must fit before the footer; a length of 0 gives an empty body, which then fails on
  // the required keys.
  if (length > bytes.size() - footer) return std::nullopt;
  std::istringstream body(std::string(bytes.substr(bytes.size() - footer - length, length)));
  std::map<std::string, std::string> fields;
  for (std::string line; std::getline(body, line);) {
    const auto eq = line.find('=');
    // Lines without '=' are skipped, a repeated key keeps its last value, and a value keeps any
    // '=' after the first.
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  FakeLauncherSpec spec;
  try {
    // at() throws on a missing key and stoll/stoi throw on non-numbers; the catch below turns
    // either into nullopt.
    spec.version = std::stoll(fields.at("version"));
    spec.state_dir = fields.at("state");
    spec.delay_ms = std::stoi(fields.at("delay"));
    spec.hold_ms = std::stoi(fields.at("hold"));
    spec.marker_wait_ms = std::stoi(fields.at("wait"));
    spec.marker_poll_ms = std::stoi(fields.at("poll"));
    // salt alone may be absent: operator[] yields an empty string for it.
    spec.salt = fields["salt"];
    const std::string& name = fields.at("behaviour");
    std::size_t i = 0;
    while (i < kNames.size() && kNames[i] != name) ++i;
    if (i == kNames.size()) return std::nullopt;
    spec.behaviour = static_cast<FakeBehaviour>(i);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return spec;
}

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  // A file that cannot be opened yields an empty string rather than an error; MakeFakeLauncher
  // treats empty as failure.
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string MakeFakeLauncher(const FakeLauncherSpec& spec) {
  const std::string program = ReadBytes(FakeLauncherProgram());
  if (program.empty()) throw std::runtime_error("cannot read the fake launcher program");
  // The trailer follows the program's bytes, which are left unchanged.
  return program + FakeTrailer(spec);
}

std::filesystem::path WriteFakeLauncher(const std::filesystem::path& path,
                                        const FakeLauncherSpec& spec) {
  WriteBytes(path, MakeFakeLauncher(spec));
  // Makes the file executable (rwx for the owner, r-x for group and others) so a test can run it.
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                std::filesystem::perms::others_exec);
  return path;
}

}  // namespace kova::testkit
