/*
 * Passes an elevated start on to an inner starter only for the launcher's own image, and only
 * while the file at that path still has the identity taken at startup. StartOnStaThread opens the
 * file with read-only sharing, compares its identity, and asks final_path_ for the path the held
 * handle resolves to. ShellPathOf then decides whether that path can drop its long-path prefix.
 * The helpers above it check, component by component, that the plain form would name the same
 * file.
 */
#include "game/elevated_start.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <utility>

#include "base/errors.h"
#include "base/path_text.h"

namespace kova::game {
namespace {

// The plain form must be shorter than this, or the long form is kept.
constexpr std::size_t kMaxPath = 260;

std::string Upper(std::string_view text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper;
}

// Whether Win32 path parsing would read `component` as something else than its own name.
bool ChangedByWin32Parsing(std::string_view component) {
  // An empty component comes from a doubled or trailing backslash.
  if (component.empty() || component == "." || component == "..") return true;
  if (component.back() == '.' || component.back() == ' ') return true;
  // A colon also rejects alternate streams such as "Telvora.exe:stream".
  if (component.find_first_of("?*:") != std::string_view::npos) return true;
  // A device name, with or without an extension, names the device in a plain path.
  const std::string stem = Upper(component.substr(0, component.find('.')));
  static constexpr std::array<std::string_view, 6> kDevices = {"CON", "PRN", "AUX", "NUL",
                                                               "CONIN$", "CONOUT$"};
  if (std::find(kDevices.begin(), kDevices.end(), std::string_view(stem)) != kDevices.end()) {
    return true;
  }
  // Matches COM or LPT followed by any one digit, e.g. "COM1" or "lpt0".
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
         std::isdigit(static_cast<unsigned char>(stem[3]));
}

bool EveryComponentKept(std::string_view path) {
  std::size_t start = 0;
  // Using `<=` still checks the part after the last backslash, and a path with no backslash is
  // checked whole.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('\\', start), path.size());
    if (ChangedByWin32Parsing(path.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

RunningImageStart::RunningImageStart(std::shared_ptr<IElevatedStart> inner,
                                     const std::filesystem::path& image,
                                     std::optional<files::FileIdentity> identity, LauncherLog& log,
                                     FinalPathFn final_path)
    : inner_(std::move(inner)),
      image_(image),
      identity_(identity),
      log_(log),
      final_path_(final_path ? std::move(final_path)
                             : [](const files::File& held) { return held.FinalPath(); }) {}

std::optional<files::FileIdentity> RunningImageStart::IdentityAtStart(
    const std::filesystem::path& image) {
  try {
    return files::File::Open(image, files::Access::kRead, files::Disposition::kOpenExisting,
                             files::Share::kRead | files::Share::kWrite | files::Share::kDelete)
        .Identity();
  } catch (const Exception&) {
    // Any failure to open or read yields no identity, which later refuses every start.
    return std::nullopt;
  }
}

std::string RunningImageStart::ShellPathOf(const std::string& final_path) {
  constexpr std::string_view kLong = "\\\\?\\";
  constexpr std::string_view kUnc = "UNC\\";
  if (!final_path.starts_with(kLong)) return final_path;
  const std::string_view rest = std::string_view(final_path).substr(kLong.size());
  std::string plain;
  std::string_view components;
  if (rest.size() > 3 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':' &&
      rest[2] == '\\') {
    plain = std::string(rest);
    components = rest.substr(3);
  } else if (Upper(rest.substr(0, kUnc.size())) == kUnc && rest.size() > kUnc.size()) {
    plain = "\\\\" + std::string(rest.substr(kUnc.size()));
    components = rest.substr(kUnc.size());
  } else {
    return final_path;  // a volume GUID path or another device: only the long form names it
  }
  if (plain.size() >= kMaxPath || !EveryComponentKept(components)) return final_path;
  return plain;
}

StartResult RunningImageStart::StartOnStaThread(const StartRequest& request) {
  const std::filesystem::path file = PathFromUtf8(request.file);
  // The paths are compared as paths; identity is checked only once the file is opened below.
  if (file != image_ || !identity_) {
    return StartResult::Failed(0, "only the running launcher is started elevated, and " +
                                      request.file + " is not known to be it");
  }
  files::File held;
  std::filesystem::path final_path = image_;
  try {
    // Sharing only reads blocks writing, renaming and replacing while `held` lives.
    held = files::File::Open(file, files::Access::kRead, files::Disposition::kOpenExisting,
                             files::Share::kRead);
    if (held.Identity() != *identity_) {
      return StartResult::Failed(
          0, "the launcher's file " + request.file +
                 " was replaced since the launcher started; it was not started");
    }
    try {
      final_path = final_path_(held);
    } catch (const IOException& e) {
      // Any other I/O error reaches the outer catch and fails the start.
      if (e.Kind() != IoError::kNotSupported) throw;
      log_.Write(TpmRegistration::kLogCategory,
                 "the file system gives no final path for the launcher's file " + request.file +
                     " (" + DescribeException(e) +
                     "); the shell is given the path found at the start, as the file held is "
                     "still the one checked");
    }
  } catch (const Exception& e) {
    return StartResult::Failed(0, "the launcher's file " + request.file +
                                      " could not be held for the start: " + DescribeException(e));
  }
  // Held until the shell has started it: no swap between the check and the start.
  StartRequest resolved = request;
  // `held` stays open until the inner start returns, since it goes out of scope only after that
  // call.
  resolved.file = ShellPathOf(Utf8Of(final_path));
  return inner_->StartOnStaThread(resolved);
}

}  // namespace kova::game
