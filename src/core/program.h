// The launcher's entry: the command line, the two service arguments and the client pack.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kova::core {

class Program {
 public:
  static constexpr std::string_view kUsage =
      "Kova.Launcher: the arguments are --version, or --pack <client.zip> (or a .zip dropped on "
      "the launcher)";
  static constexpr int kBadArguments = 2;

  // What a start hands on to the rest of the launcher.
  struct Services {
    // The elevated TPM registration run; its result is the exit code.
    std::function<int()> register_tpm;
    // The normal start with the accepted pack (or none); its result is the exit code.
    std::function<int(const std::optional<std::filesystem::path>& pack)> start_up;
  };

  // Reads the argument list (UTF-8, without the program name) and returns the exit code.
  static int Main(const std::vector<std::string>& args, const Services& services,
                  std::ostream& out, std::ostream& err);

  // The full pack path, or none, through `pack`; false when the arguments are not acceptable.
  static bool PackArgument(const std::vector<std::string>& args,
                           std::optional<std::filesystem::path>& pack);

  // The compiled-in informational version, or "unknown".
  static std::string GetVersion();
};

// Windows path rules, pure so that they are tested everywhere.
namespace winpath {
bool IsSeparator(char c);
// "C:\x" or "C:/x", or a path that begins with two separators (UNC or device).
bool IsFullyQualified(std::string_view path);
}  // namespace winpath

}  // namespace kova::core
