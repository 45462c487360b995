/*
 * Parses the launcher's command line: two exact service arguments, or a pack given by --pack or as
 * a lone .zip path, which must be absolute, local and an existing regular file before the start-up
 * service receives it. A refused list prints the usage to err and exits with kBadArguments.
 */
#include "core/program.h"

#include <ostream>
#include <system_error>

#include "base/errors.h"
#include "base/files.h"
#include "base/path_text.h"
#include "base/text.h"
#include "core/channel_config.h"
#include "core/native_libraries.h"
#include "core/pack_path.h"

namespace kova::core {

namespace fs = std::filesystem;

namespace winpath {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsFullyQualified(std::string_view path) {
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) return true;
  // OR-ing with 0x20 folds ASCII upper case to lower, so 'C' and 'c' both pass; '1' stays '1' and
  // fails, and 'C:x' fails for want of a separator.
  return path.size() >= 3 && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') &&
         path[1] == ':' && IsSeparator(path[2]);
}

}  // namespace winpath

std::string Program::GetVersion() {
  if (!config::kVersion.empty()) return std::string(config::kVersion);
  return "unknown";
}

bool Program::PackArgument(const std::vector<std::string>& args,
                           std::optional<fs::path>& pack) {
  pack.reset();
  if (args.empty()) return true;

  const std::string* candidate = nullptr;
  // Only these two shapes name a pack; a lone argument needs at least four UTF-16 units, a .zip
  // ending in any case and no leading '-'. Any other count or flag spelling, such as --PACK,
  // leaves candidate null and is refused.
  if (args.size() == 2 && args[0] == "--pack") {
    candidate = &args[1];
  } else if (args.size() == 1 && text::Utf16Length(args[0]) >= 4 &&
             text::EndsWithIgnoreAsciiCase(args[0], ".zip") && args[0][0] != '-') {
    candidate = &args[0];
  }
  if (candidate == nullptr || text::IsNullOrWhiteSpace(*candidate)) return false;
  if (!IsFullyQualifiedHere(*candidate)) return false;
  // UNC and device paths count as fully qualified but are refused here, whichever separator mix
  // they use, for example '/\server'.
  if (candidate->size() >= 2 && winpath::IsSeparator((*candidate)[0]) &&
      winpath::IsSeparator((*candidate)[1])) {
    return false;
  }

  try {
    fs::path full = FullPath(*candidate);
    const std::string full_text = Utf8Of(full);
    // The resolved form is checked again for a leading double backslash, so a network form that
    // resolution produces is refused too.
    if (full_text.size() >= 2 && full_text[0] == '\\' && full_text[1] == '\\') return false;
    if (files::IsOnNetworkVolume(full)) return false;
    const auto info = files::StatFollow(full);
    // StatFollow follows links, so a link to a file passes; a folder, a missing path or any other
    // entry type is refused.
    if (!info || info->type != files::EntryType::kFile) return false;
    pack = full;
    return true;
  } catch (const Exception&) {
    return false;
  } catch (const std::exception&) {  // path conversion and file-system library failures
    return false;
  }
}

int Program::Main(const std::vector<std::string>& args, const Services& services,
                  std::ostream& out, std::ostream& err) {
  if (args.size() == 1 && args[0] == "--version") {
    out << "Kova.Launcher " << GetVersion() << '\n';
    return 0;
  }
  if (args.size() == 1 && args[0] == "--register-tpm") {
    NativeLibraries::SystemDllsOnly();
    // A missing registration service gives exit code 1.
    return services.register_tpm ? services.register_tpm() : 1;
  }
  std::optional<fs::path> pack;
  if (!PackArgument(args, pack)) {
    err << kUsage << '\n';
    err.flush();
    return kBadArguments;
  }
  // With no start-up service the run ends with 0.
  return services.start_up ? services.start_up(pack) : 0;
}

}  // namespace kova::core
