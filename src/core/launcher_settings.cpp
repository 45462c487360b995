/*
 * Keeps the player's choices in "settings.json" under a per-user base directory, along with the
 * launcher's folders. The constructor sets defaults and fills any unset checks without touching
 * disk. Load reads the file through ReadFile and keeps only the values that pass their checks; a
 * file that cannot be read is marked so that Save refuses to write over it. Serialise writes a
 * fixed JSON text, and Save writes it to a temporary file and renames it into place.
 * IsLegacyDefault recognises the earlier launcher's default folders, so a folder saved only by
 * default is not taken as a choice.
 */
#include "core/launcher_settings.h"

#include <nlohmann/json.hpp>

#include "acl/folder_acls.h"
#include "base/errors.h"
#include "base/files.h"
#include "base/long_path.h"
#include "base/path_text.h"
#include "base/process_info.h"
#include "base/text.h"
#include "core/build_channel.h"
#include "core/client_folder_rules.h"
#include "core/folder_path.h"
#include "gate/account.h"
#include "updater/documents/head.h"

namespace kova::core {
namespace {

using nlohmann::json;
using texts::Sentence;

// The UTF-8 byte-order mark, refused at the start of the file.
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// A string member, or none when it is missing or of another type.
std::optional<std::string> StringMember(const json& root, const char* key) {
  // A null result covers both a missing key and a value of any other JSON type, such as 5 for a
  // folder.
  const auto found = root.find(key);
  if (found == root.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Every character outside printable ASCII, and those a web page would read as markup, as \u
// escapes.
std::string JsonString(std::string_view value) {
  // These printable characters are escaped as well, so the saved text carries no markup or quote
  // characters.
  static constexpr std::string_view kMarkup = "<>&'\"+`";
  std::string out = "\"";
  for (const char16_t unit : text::Utf8ToUtf16(value)) {
    // A backslash is printable but must be doubled in JSON.
    if (unit == u'\\') {
      out += "\\\\";
    } else if (unit >= 0x20 && unit < 0x7F &&
               kMarkup.find(static_cast<char>(unit)) == std::string_view::npos) {
      out += static_cast<char>(unit);
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
    }
  }
  return out + "\"";
}

}  // namespace

LauncherSettings::LauncherSettings(Path base_directory, const Path& exe_path)
    : LauncherSettings(std::move(base_directory), exe_path, Checks()) {}

// Members are set in declaration order, so settings_path_ can use base_directory_; client_folder_
// starts as the default client folder for the executable.
LauncherSettings::LauncherSettings(Path base_directory, const Path& exe_path, Checks checks)
    : base_directory_(std::move(base_directory)),
      settings_path_(base_directory_ / kFileName),
      launcher_folder_(ExeFolder(exe_path)),
      checks_(std::move(checks)),
      client_folder_(Utf8Of(DefaultClientFolder(exe_path))) {
  // Empty check functions are replaced by the platform rules; a caller's function is kept.
  if (!checks_.account_name_ok) {
    checks_.account_name_ok = [](std::string_view name) {
      return !gate::AccountRules::NameProblem(name);
    };
  }
  if (!checks_.is_legacy_default) {
    checks_.is_legacy_default = [](std::string_view folder) { return IsLegacyDefault(folder); };
  }
  // Without a given folder set, the process-wide one is used.
  if (checks_.known == nullptr) checks_.known = &KnownFolders::Here();
}

LauncherSettings::Path LauncherSettings::DefaultDirectory() {
  return DefaultDirectory(process::LocalAppDataFolder(), BuildChannel::Name());
}

LauncherSettings::Path LauncherSettings::DefaultDirectory(const Path& local_app_data,
                                                          std::string_view channel) {
  // The channel argument picks the launcher folder name; for example "/data" with "test" gives
  // /data/Telvora/Launcher-test and with "live" gives /data/Telvora/Launcher.
  return local_app_data / "Telvora" / PathFromUtf8(BuildChannel::LauncherFolderName(channel));
}

std::optional<LauncherSettings::Path> LauncherSettings::ExeFolder(const Path& exe_path) {
  // A relative path that cannot be made full gives none; ".." parts are resolved, so x/../bin/run
  // gives the bin folder.
  const std::optional<std::string> full = folder_path::FullPath(Utf8Of(exe_path), HostPathForm());
  if (exe_path.empty() || !full) return std::nullopt;
  return PathFromUtf8(*full).parent_path();
}

LauncherSettings::Path LauncherSettings::DefaultClientFolder(const Path& exe_path) {
  if (std::optional<Path> folder = ExeFolder(exe_path)) return *folder;
  // If the profile folder is empty too, the result is the relative path Games/Telvora-<channel>.
  return known_folders::Profile() / "Games" /
         PathFromUtf8("Telvora-" + std::string(BuildChannel::Name()));
}

const Sentence& LauncherSettings::SettingsDefaulted() {
  static const Sentence notice = Sentence::Of(&texts::Texts::SETTINGS_DEFAULTED);
  return notice;
}

const Sentence& LauncherSettings::FolderDefaulted() {
  static const Sentence notice = Sentence::Of(&texts::Texts::FOLDER_DEFAULTED);
  return notice;
}

// Every listed failure ends the same way: the file counts as unreadable, one SettingsDefaulted
// notice is added and the defaults stay in place.
void LauncherSettings::Load(std::vector<Sentence>& notices) {
  try {
    ReadFile(notices);
  } catch (const Exception&) {
    unreadable_ = true;
    notices.push_back(SettingsDefaulted());
  } catch (const json::exception&) {
    unreadable_ = true;
    notices.push_back(SettingsDefaulted());
  } catch (const std::filesystem::filesystem_error&) {
    unreadable_ = true;
    notices.push_back(SettingsDefaulted());
  }
}

void LauncherSettings::ReadFile(std::vector<Sentence>& notices) {
  // A missing file returns with no notice and keeps unreadable_ false.
  const std::optional<files::EntryInfo> info = files::StatNoFollow(settings_path_);
  if (!info) return;
  // The size is checked from the entry before reading; exactly kMaxBytes is still read and one
  // byte more is refused.
  if (info->size > kMaxBytes) {
    throw IOException("settings.json is too large", IoError::kTooLarge);
  }
  const std::string bytes = files::ReadFileCapped(settings_path_, kMaxBytes);
  // The parser would skip a byte-order mark; the file format has none.
  if (bytes.starts_with(kUtf8Mark)) {
    throw FormatException("settings.json begins with a byte-order mark");
  }
  // Empty, truncated or non-JSON text throws, which Load turns into the unreadable notice.
  const json root = json::parse(bytes);  // strict: no comments, no trailing commas

  // A root that is not an object is read without error, but none of its values are used.
  if (root.is_object()) {
    // An unknown code leaves the language unchanged, because ForCode's result is stored as it is;
    // a wrong type leaves it untouched.
    if (const auto code = StringMember(root, "language")) language_ = texts::Texts::ForCode(*code);
    if (const auto world = StringMember(root, "world");
        world && updater::KovaHead::IsWorldId(*world)) {
      world_ = world;
    }
    if (const auto server = StringMember(root, "server");
        server && updater::KovaHead::IsWorldId(*server)) {
      server_ = server;
    }
    if (const auto account = StringMember(root, "account");
        account && checks_.account_name_ok(*account)) {
      account_ = account;
    }
  }

  const bool chosen_present = root.is_object() && root.contains("folder_chosen");
  // Only a JSON boolean true counts as chosen; "true" as a string or 1 counts as present but not
  // chosen.
  const bool chosen =
      chosen_present && root["folder_chosen"].is_boolean() && root["folder_chosen"].get<bool>();
  std::optional<std::string> folder =
      root.is_object() ? StringMember(root, "client_folder") : std::nullopt;
  // Judged and kept in its long form: an 8.3 alias (C:\PROGRA~2\...) would pass the rules about
  // known folders and never equal the folder's real path.
  if (folder && folder_path::IsFullyQualified(*folder, HostPathForm())) {
    folder = LongPathForm(*folder);
  }
  // An absent or refused folder skips this block and leaves the constructor's default in
  // client_folder_.
  if (folder && ClientFolderRules::Problem(*folder, *checks_.known) == nullptr) {
    // A file with no "folder_chosen" key comes from the earlier launcher: its folder is taken
    // unless it was that launcher's default.
    const bool take = chosen || (!chosen_present && !checks_.is_legacy_default(*folder));
    if (take) {
      client_folder_ = *folder;
      folder_chosen_ = true;
    }
    // A folder that passes the rules but is not taken gives no notice; the default stays and
    // folder_chosen_ stays false.
    return;
  }
  // A missing or refused folder is reported only when it would have been used, that is with no key
  // or with true; with false there is nothing to report.
  if (!chosen_present || chosen) notices.push_back(FolderDefaulted());
}

std::string LauncherSettings::Serialise() const {
  // A fixed member order with CRLF line ends; "format" is written but Load does not read it.
  std::string out = "{\r\n  \"format\": 1,\r\n  \"client_folder\": " + JsonString(client_folder_) +
                    ",\r\n  \"folder_chosen\": " + (folder_chosen_ ? "true" : "false");
  // Optional members are written only when set, so an unset world, server or account is left out
  // rather than written as null.
  if (language_ != nullptr) out += ",\r\n  \"language\": " + JsonString(language_->CODE);
  if (world_) out += ",\r\n  \"world\": " + JsonString(*world_);
  if (server_) out += ",\r\n  \"server\": " + JsonString(*server_);
  if (account_) out += ",\r\n  \"account\": " + JsonString(*account_);
  return out + "\r\n}";
}

void LauncherSettings::Save() const {
  // Saving over an unreadable file is allowed only after a folder was chosen this session, so a
  // file that failed to load is not replaced by defaults alone.
  if (unreadable_ && !chose_folder_this_session_) {
    throw IOException(std::string(kNotWrittenOver));
  }
  files::CreateDirectories(base_directory_);
  // The text goes to "settings.json.tmp" first, so a failed write leaves the old file whole.
  Path temporary = settings_path_;
  temporary += ".tmp";
  {
    // The handle closes at the end of the block, before the rename; a file still open could not be
    // renamed over the target.
    files::File file = files::File::Open(temporary, files::Access::kWrite,
                                         files::Disposition::kCreateAlways, files::Share::kNone);
    file.WriteAll(Serialise());
    file.Flush();
  }
  files::RenameReplace(temporary, settings_path_);
}

bool LauncherSettings::SameFolder(std::string_view a, std::string_view b, PathForm form) {
  return folder_path::SameFolder(a, b, form);
}

bool LauncherSettings::IsLegacyDefault(std::string_view folder) {
  return IsLegacyDefault(folder, BuildChannel::Name(), process::UserName(), CurrentUserSidText());
}

bool LauncherSettings::IsLegacyDefault(std::string_view folder, std::string_view channel,
                                       std::string_view user_name, std::string_view sid,
                                       PathForm form) {
  // The suffix makes "C:\Games\Telvora-test" for the test channel and "C:\Games\Telvora" for live.
  const std::string earlier = "C:\\Games\\Telvora" + BuildChannel::SuffixOf(channel);
  if (SameFolder(folder, earlier, form)) return true;
  // The earlier launcher also named folders after the user; in the tests a name with spaces or no
  // name gives the suffix built from the sid.
  std::string suffix = acl::FolderAcls::UserSuffix(user_name, sid);
  // A user suffix of "dev", or one starting with "dev-" in any ASCII case, is swapped for the
  // suffix built from the sid alone; "devon" keeps its own.
  if (text::EqualsIgnoreAsciiCase(suffix, "dev") ||
      folder_path::StartsWithIgnoreAsciiCase(suffix, "dev-")) {
    suffix = acl::FolderAcls::UserSuffix("", sid);
  }
  return SameFolder(folder, earlier + "-" + suffix, form);
}

}  // namespace kova::core
