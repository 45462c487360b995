/*
 * Turns the release's world-list file into validated World entries and tells a world's status from
 * the head. Read finds the file in the manifest and checks its tier, then its size and SHA-256
 * against the manifest entry, then hands the bytes to Parse; every failure becomes problem text
 * rather than an exception. Parse checks the document's keys, format, kind and world count.
 * ReadWorld then checks each entry in order, sharing the id and server id sets across entries so
 * duplicates are caught. NameProblem holds the display-name rules, and StatusOf merges a world
 * with an optional head.
 */
#include "updater/documents/world_list.h"

#include <algorithm>
#include <set>

#include "base/crypto/crypto.h"
#include "base/errors.h"
#include "base/text.h"
#include "updater/documents/canonical_json.h"
#include "updater/documents/chunk_table.h"
#include "updater/documents/client_paths.h"
#include "updater/documents/json_schema.h"
#include "updater/documents/updater_errors.h"

namespace kova::updater {
namespace {

[[noreturn]] void Refuse(const std::string& message) { throw RefusedException(message); }

bool IsLineBreak(text::Category c) {
  return c == text::Category::kLineSeparator || c == text::Category::kParagraphSeparator;
}

// i only names the entry in messages, as "worlds[i]". ids and server_ids carry every value from
// earlier entries, so a repeat anywhere in the list is refused at its second occurrence.
World ReadWorld(const JsonValue& entry, std::size_t i, std::set<std::string>& ids,
                std::set<std::int64_t>& server_ids) {
  const std::string name = "worlds[" + std::to_string(i) + "]";
  Schema::Keys(entry, name, {"id", "name", "server_id"}, {}, Schema::Refuse, KeyCheck::kExact);
  World world;
  const JsonValue& id = entry["id"];
  world.id = id.Utf8();
  if (id.Kind() != JsonKind::String || !KovaHead::IsWorldId(world.id)) {
    Refuse(name + ".id is not a world id (1-32 of a-z, 0-9, -; not starting with -)");
  }
  // set::insert reports false for a value already present; that is how a second "aden" is caught.
  if (!ids.insert(world.id).second) Refuse(name + ".id " + world.id + " is listed twice");
  const JsonValue& display = entry["name"];
  if (display.Kind() != JsonKind::String) Refuse(name + ": the name is not a string");
  // The name is checked in its UTF-16 form, where kMaxName counts units.
  if (auto problem = WorldList::NameProblem(std::u16string_view(display.String()))) {
    Refuse(name + ": " + *problem);
  }
  world.name = display.Utf8();
  const JsonValue& server_id = entry["server_id"];
  // Accepts only integers from 1 to kMaxServerId (255), so both 0 and 256 fail.
  if (!ChunkTable::IsIntegerIn(server_id, 1, WorldList::kMaxServerId)) {
    Refuse(name + ".server_id must be an integer in 1..255");
  }
  if (!server_ids.insert(server_id.Int()).second) {
    Refuse(name + ".server_id " + std::to_string(server_id.Int()) + " is listed twice");
  }
  // The narrowing to 32 bits keeps the value, since the check above bounds it to 1..255.
  world.server_id = static_cast<std::int32_t>(server_id.Int());
  return world;
}

}  // namespace

WorldList WorldList::Parse(std::string_view bytes) {
  // The size cap comes before any parsing, so 16385 bytes are refused without being read as JSON.
  if (bytes.size() > kMaxBytes) Refuse("the world list is larger than 16384 bytes");
  const JsonValue doc = CanonicalJson::Parse(bytes, "world list");
  Schema::Keys(doc, "world list", {"format", "kind", "worlds"}, {}, Schema::Refuse,
               KeyCheck::kExact);
  if (!ChunkTable::IsIntegerIn(doc["format"], 1, 1)) Refuse("the world list's format is not 1");
  const JsonValue& kind = doc["kind"];
  if (kind.Kind() != JsonKind::String || kind.Text() != "kova-worlds") {
    Refuse("kind is not 'kova-worlds'");
  }
  const JsonValue& worlds = doc["worlds"];
  // Refuses an empty list as well as one with more than kMaxWorlds (32) entries.
  if (worlds.Kind() != JsonKind::Array || worlds.Items().empty() ||
      worlds.Items().size() > kMaxWorlds) {
    Refuse("worlds must be a list of 1..32 worlds");
  }
  WorldList list;
  std::set<std::string> ids;
  std::set<std::int64_t> server_ids;
  // Worlds are kept in file order, which is the order Worlds() promises to players.
  for (std::size_t i = 0; i < worlds.Items().size(); ++i) {
    list.worlds_.push_back(ReadWorld(worlds.Items()[i], i, ids, server_ids));
  }
  return list;
}

std::optional<std::string> WorldList::NameProblem(std::string_view utf8) {
  return NameProblem(text::Utf8ToUtf16(utf8));
}

std::optional<std::string> WorldList::NameProblem(std::u16string_view name) {
  // Any unit in D800..DFFF is refused first. This covers every character above U+FFFF, which is
  // stored as a pair, and any lone surrogate.
  const bool any_surrogate = std::any_of(name.begin(), name.end(), [](char16_t u) {
    return u >= 0xD800 && u <= 0xDFFF;
  });
  if (any_surrogate) {
    return "the name holds a character outside the Basic Multilingual Plane or a surrogate";
  }
  // A 32-unit name passes and a 33-unit one fails.
  if (name.empty() || name.size() > kMaxName) return "the name is not 1..32 characters";
  // From here every unit is a whole code point.
  for (char16_t u : name) {
    // '\n' is tested apart from the categories because it is a control, not a line or paragraph
    // separator. U+2028 and U+2029 are caught by their category.
    if (u == u'\n' || IsLineBreak(text::CategoryOf(u))) return "the name holds a line break";
  }
  // Only space separators count here. A leading no-break space is refused, while a tab falls
  // through to the notes rules.
  if (text::CategoryOf(name.front()) == text::Category::kSpaceSeparator ||
      text::CategoryOf(name.back()) == text::Category::kSpaceSeparator) {
    return "the name starts or ends with a space";
  }
  // The notes rules run last, and their message is kept behind a prefix. Newlines never reach
  // them, since they are refused above.
  if (auto problem = KovaHead::NotesProblem(name)) {
    return "the name breaks the notes rules: " + *problem;
  }
  return std::nullopt;
}

WorldStatus WorldList::StatusOf(const World& world, const Head* head) {
  // Without a head there is nothing else to go on, so the world counts as up.
  if (head == nullptr) return WorldStatus::Up;
  // Maintenance of the whole head wins over any entry for a single world.
  if (head->Maintenance()) return WorldStatus::Maintenance;
  auto it = head->Worlds().find(world.id);
  // A world the head does not mention counts as up.
  return it == head->Worlds().end() ? WorldStatus::Up : it->second;
}

std::optional<WorldList> WorldList::Read(const std::filesystem::path& client_folder,
                                         const Manifest& manifest,
                                         std::optional<std::string>& problem) {
  // Cleared first, so a problem from an earlier call never stays beside a good result.
  problem.reset();
  const auto& files = manifest.Files();
  auto entry = std::find_if(files.begin(), files.end(),
                            [](const FileEntry& f) { return f.path == kPath; });
  // No entry means the release ships no list, which is not a problem.
  if (entry == files.end()) return std::nullopt;
  const std::string prefix = std::string(kPath) + ": ";
  if (entry->tier != Tier::Protect) {
    problem = prefix + "the release lists it outside the protect tier";
    return std::nullopt;
  }
  try {
    const ClientPaths paths(client_folder);
    // The path is passed as the description, so the read's own refusals already start with kPath
    // and the problem repeats it: "system/kova-worlds.json: system/kova-worlds.json: missing
    // (...)".
    const std::string bytes = ClientPaths::ReadCapped(paths.Resolve(kPath), kMaxBytes, kPath);
    // The size and SHA-256 must match the manifest entry before the bytes are parsed, because the
    // file carries no signature of its own.
    if (static_cast<std::int64_t>(bytes.size()) != entry->size ||
        Sha256Hex(bytes) != entry->sha256) {
      problem = prefix + "the file is not the one the release signed";
      return std::nullopt;
    }
    return Parse(bytes);
  } catch (const RefusedException& e) {
    problem = prefix + e.Message();
  } catch (const IOException& e) {
    problem = prefix + "cannot be read: " + e.Message();
  } catch (const UnauthorizedAccessException& e) {
    problem = prefix + "cannot be read: " + e.Message();
  } catch (const std::filesystem::filesystem_error& e) {
    problem = prefix + "cannot be read: " + e.code().message();
  }
  return std::nullopt;
}

}  // namespace kova::updater
