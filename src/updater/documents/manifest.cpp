#include "updater/documents/manifest.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "base/crypto/crypto.h"
#include "base/text.h"
#include "updater/documents/canonical_json.h"
#include "updater/documents/head.h"
#include "updater/documents/kova_sign.h"
#include "updater/documents/updater_errors.h"

namespace kova::updater {
namespace {

[[noreturn]] void Refuse(const std::string& message) { throw RefusedException(message); }

std::optional<std::string> ReadStream(const JsonValue& doc) {
  const JsonValue* v = doc.Find("stream");
  if (v == nullptr) return std::nullopt;
  std::string stream = v->Utf8();
  if (v->Kind() != JsonKind::String || !KovaHead::IsWorldId(stream)) {
    Refuse("stream is not a stream id (1-32 of a-z, 0-9, -; not starting with -)");
  }
  return stream;
}

// Checks one file object; `path` is its checked path (the name in messages).
FileEntry ReadFile(const JsonValue& file, std::string path, const ChunkMap& table,
                   std::int64_t chunk_max, std::vector<const ChunkEntry*>& used) {
  FileEntry entry;
  const JsonValue& tier = file["tier"];
  std::optional<Tier> named;
  for (Tier t : {Tier::Protect, Tier::Art, Tier::Player}) {
    if (tier.Kind() == JsonKind::String && tier.Text() == KovaManifest::TierName(t)) {
      named = t;
    }
  }
  if (!named) Refuse(path + ": unknown tier");
  if (KovaManifest::TierOf(path) != named) {
    Refuse(path + ": tier '" + std::string(KovaManifest::TierName(*named)) +
           "', but \xc2\xa7"
           "3.4 puts it elsewhere");
  }
  if (KovaManifest::IsNeverShipped(path)) {
    Refuse(path +
           ": the game's own run marker (L2.exe writes it at start, deletes it at a clean exit); "
           "no release ships it");
  }
  const JsonValue& size = file["size"];
  if (size.Kind() != JsonKind::Integer || size.Int() < 0) {
    Refuse(path + ": size must be a non-negative integer");
  }
  if (!Schema::IsHex64(file["sha256"])) Refuse(path + ": sha256 is not 64 lower-case hex");
  const JsonValue& chunks = file["chunks"];
  if (chunks.Kind() != JsonKind::Array) Refuse(path + ": chunks is not a list");

  std::int64_t sum = 0;
  const auto& ids = chunks.Items();
  entry.chunks.reserve(ids.size());
  for (std::size_t j = 0; j < ids.size(); ++j) {
    const std::string_view id = ids[j].Text();
    auto it = ids[j].Kind() == JsonKind::String ? table.find(id) : table.end();
    if (it == table.end()) {
      Refuse(path + ": chunk " + std::to_string(j) + " is not in the chunk table");
    }
    if (j + 1 < ids.size() && it->second.raw_size != chunk_max) {
      Refuse(path + ": chunk " + std::to_string(j) + " is not the last and is not chunk_max long");
    }
    sum += it->second.raw_size;  // the document cap bounds the list: no overflow
    used.push_back(&it->second);
    entry.chunks.emplace_back(id);
  }
  if (sum != size.Int()) {
    Refuse(path + ": chunks add up to " + std::to_string(sum) + " bytes, the file is " +
           std::to_string(size.Int()));
  }
  entry.sha256 = file["sha256"].Text();  // hex, checked above
  if (ids.empty() && entry.sha256 != KovaManifest::kEmptySha256) {
    Refuse(path + ": an empty file must hash as empty");
  }
  entry.path = std::move(path);
  entry.size = size.Int();
  entry.tier = *named;
  return entry;
}

// The lower-cased paths of the files read so far, to find two that one case-insensitive disk
// would take for the same. The views are of texts kept one after another in a buffer reserved
// for the whole document, so that they never move. The files come strictly sorted by path, so
// two paths without upper-case letters never lower to the same text, and those (almost every
// path) stay in file order in a sorted list; only paths with an upper-case letter are hashed.
class LowerPaths {
 public:
  explicit LowerPaths(std::size_t files) {
    lowered_.reserve(files);
    plain_.reserve(files);
  }

  // Adds file i (files are added in order) and answers the index of an earlier file with the
  // same lower-cased path, if any.
  std::optional<std::size_t> Add(std::size_t i, std::string_view lower, bool had_upper) {
    lowered_.push_back(lower);
    std::optional<std::size_t> same = Find(lower);
    if (same) return same;
    // The sorted list takes only what keeps it sorted (held text and UTF-8 may differ).
    if (had_upper || (!plain_.empty() && plain_.back().first >= lower)) {
      folded_.emplace(lower, i);
    } else {
      plain_.push_back({lower, i});
    }
    return std::nullopt;
  }

  // The index of the file with that lower-cased path, if any.
  std::optional<std::size_t> Find(std::string_view lower) const {
    if (!folded_.empty()) {
      if (const auto it = folded_.find(lower); it != folded_.end()) return it->second;
    }
    const auto it = std::lower_bound(plain_.begin(), plain_.end(), lower,
                                     [](const std::pair<std::string_view, std::size_t>& p,
                                        std::string_view l) { return p.first < l; });
    if (it != plain_.end() && it->first == lower) return it->second;
    return std::nullopt;
  }

  // File i's lower-cased path.
  std::string_view Lowered(std::size_t i) const { return lowered_[i]; }

 private:
  std::vector<std::string_view> lowered_;
  std::vector<std::pair<std::string_view, std::size_t>> plain_;  // in file (and byte) order
  std::unordered_map<std::string_view, std::size_t> folded_;
};

// No listed file may stand where another file needs a folder. Neighbours in the list mostly
// share their folders: a folder already looked up for the file before is not looked up again.
void CheckNoFileIsAFolder(const std::vector<FileEntry>& files, const LowerPaths& lowered) {
  std::string_view checked;  // the previous file's folder, each of its folders not listed
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string_view lower = lowered.Lowered(i);
    const std::size_t last = lower.rfind('/');
    const std::string_view folder =
        last == std::string_view::npos ? std::string_view() : lower.substr(0, last);
    for (std::size_t slash = lower.find('/'); slash != std::string_view::npos;
         slash = lower.find('/', slash + 1)) {
      const std::string_view parent = lower.substr(0, slash);
      // A folder of the previous file (same text, ending where its folder ends or at a '/').
      if (checked.starts_with(parent) &&
          (checked.size() == parent.size() || checked[parent.size()] == '/')) {
        continue;
      }
      if (lowered.Find(parent)) {
        Refuse(files[i].path + ": a parent of it is also listed as a file");
      }
    }
    checked = folder;
  }
}

}  // namespace

Manifest KovaManifest::Parse(std::string_view bytes) {
  if (bytes.size() > kMaxBytes) Refuse("manifest is larger than 67108864 bytes");
  const JsonValue doc = CanonicalJson::ParseViewing(bytes, "manifest");
  Schema::Keys(doc, "manifest", {"format", "kind", "version", "chunk_max", "files", "chunks"},
               {"source_commit", "stream"}, Schema::Refuse, KeyCheck::kNamed);
  const JsonValue& kind = doc["kind"];
  if (kind.Kind() != JsonKind::String || kind.Text() != "kova-client-manifest") {
    Refuse("kind is not 'kova-client-manifest'");
  }
  if (!ChunkTable::IsIntegerIn(doc["format"], 1, 1)) Refuse("format is not 1");
  if (!ChunkTable::IsIntegerIn(doc["version"], 1, ChunkTable::kMaxSafeInteger)) {
    Refuse("version must be an integer in 1..2^53-1");
  }
  Manifest m;
  m.version_ = doc["version"].Int();
  m.chunk_max_ = ChunkTable::ReadChunkMax(doc, Schema::Refuse);
  m.source_commit_ = ChunkTable::ReadSourceCommit(doc, Schema::Refuse);
  m.stream_ = ReadStream(doc);
  m.chunks_ = ChunkTable::Read(doc["chunks"], m.chunk_max_, Schema::Refuse);

  const JsonValue& files = doc["files"];
  if (files.Kind() != JsonKind::Array || files.Items().empty()) {
    Refuse("files must be a non-empty list");
  }
  std::vector<const ChunkEntry*> used;  // with repeats; counted once at the end
  used.reserve(m.chunks_.size());
  std::string lowered;  // every lower-cased path; never longer than the document
  lowered.reserve(bytes.size());
  LowerPaths by_lower(files.Items().size());
  m.files_.reserve(files.Items().size());
  std::optional<std::string_view> previous;
  for (std::size_t i = 0; i < files.Items().size(); ++i) {
    const JsonValue& file = files.Items()[i];
    const std::string name = "files[" + std::to_string(i) + "]";
    Schema::Keys(file, name, {"path", "size", "sha256", "tier", "chunks"}, {}, Schema::Refuse,
                 KeyCheck::kNamed);
    const JsonValue& path_value = file["path"];
    if (path_value.Kind() != JsonKind::String) Refuse(name + ": unsafe path: empty path");
    std::string path = path_value.Utf8();
    if (auto problem = PathProblem(path)) Refuse(name + ": unsafe path: " + *problem);
    // Byte order of held text is code-point order.
    if (previous && *previous >= path_value.Text()) {
      Refuse(path + ": files are not strictly sorted by path");
    }
    previous = path_value.Text();
    const std::size_t start = lowered.size();
    lowered += path;
    bool had_upper = false;
    for (std::size_t k = start; k < lowered.size(); ++k) {
      const char lower = text::AsciiLower(lowered[k]);
      had_upper = had_upper || lower != lowered[k];
      lowered[k] = lower;
    }
    const std::string_view lower = std::string_view(lowered).substr(start);
    if (const auto same = by_lower.Add(i, lower, had_upper)) {
      Refuse(path + ": same path as " + m.files_[*same].path + " on a case-insensitive disk");
    }
    m.files_.push_back(ReadFile(file, std::move(path), m.chunks_, m.chunk_max_, used));
  }
  CheckNoFileIsAFolder(m.files_, by_lower);
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  if (used.size() != m.chunks_.size()) {
    Refuse(std::to_string(m.chunks_.size() - used.size()) +
           " chunk(s) in the table are referenced by no file");
  }
  return m;
}

SignedRelease SignedRelease::Verify(std::string_view bytes, std::string_view signature,
                                    const KeyRing& release_keys) {
  std::vector<std::string> key_ids =
      KovaSign::Verify(KovaSign::kManifestType, bytes, signature, release_keys, 1);
  Manifest manifest = KovaManifest::Parse(bytes);
  return SignedRelease{std::move(manifest), std::string(bytes), std::string(signature),
                       std::move(key_ids), Sha256Hex(bytes)};
}

}  // namespace kova::updater
