/*
 * Keeps the records about one client folder that outlive a run: the installed release, the release
 * and machine floors, the head floor, the release pin, the art record, a chunk cache and the
 * shared-folder copy. Paths come from two full folders fixed at construction: client_dir_ for this
 * client and state_dir_ shared by all clients. When a stream is set, the floors, head floor and
 * pin go under streams/<id>. Writes use FileUtil's atomic write; floors go through
 * NumberRecord::Raise, and the pin is compared and written under a record lock. Most reads treat a
 * damaged or missing record as absent, zero or empty.
 */
#include "updater/state/local_state.h"

#include <utility>

#include "base/crypto/crypto.h"
#include "base/errors.h"
#include "base/files.h"
#include "updater/documents/chunk_codec.h"
#include "updater/documents/stream_id.h"
#include "updater/documents/updater_errors.h"
#include "updater/state/client_key.h"
#include "updater/state/file_util.h"
#include "updater/state/number_record.h"
#include "updater/state/shared_folder.h"

namespace kova::updater {

namespace {

constexpr std::string_view kReleaseFloor = "release-floor";
constexpr std::string_view kMachineReleaseFloor = "machine-release-floor";
constexpr std::string_view kHeadFloor = "head-floor";
constexpr std::string_view kReleasePin = "release-pin";
constexpr std::string_view kArtRecord = "art-record";
// A valid pin is under 100 bytes; the cap only keeps a damaged file from filling memory.
constexpr std::uint64_t kPinCap = 1 << 20;

using OverCap = NumberRecord::OverCap;

}  // namespace

LocalState::LocalState(const Path& client_state_dir, const Path& state_folder,
                       std::optional<std::string> stream)
    : client_dir_(std::filesystem::absolute(client_state_dir)),
      state_dir_(std::filesystem::absolute(state_folder)),
      stream_(std::move(stream)) {
  // The stream is checked first, so a bad id creates no folders.
  CheckStream(stream_);
  files::CreateDirectories(client_dir_);
  files::CreateDirectories(state_dir_);
}

void LocalState::CheckStream(const std::optional<std::string>& stream) {
  if (stream && !IsStreamId(*stream)) {
    throw ArgumentException("the stream id " + *stream +
                            " is not 1-32 of a-z, 0-9, - (not starting with -)");
  }
}

// The client key is 64 hex characters; only its first 32 name the folder.
LocalState::Path LocalState::ClientStateDirOf(const Path& state_folder, const Path& client_folder) {
  return std::filesystem::absolute(state_folder) / "clients" /
         ClientKey(client_folder).substr(0, 32);
}

// With no stream a record sits in the folder itself; with stream abc, release-floor lands in
// <folder>/streams/abc/release-floor.
LocalState::Path LocalState::PerStream(const Path& folder, const std::optional<std::string>& stream,
                                       std::string_view name) {
  if (!stream) return folder / name;
  return folder / "streams" / *stream / name;
}

std::optional<InstalledRecord> LocalState::ReadRecord() const {
  std::string bytes;
  try {
    // A missing, oversized or growing record is refused by ReadCapped and read here as no record.
    bytes = FileUtil::ReadCapped(InstalledPath(), InstalledRecord::kCap, "installed release");
  } catch (const RefusedException&) {
    return std::nullopt;
  }
  return InstalledRecord::Parse(bytes);
}

std::string LocalState::InstalledSha256OnDisk() const {
  const std::optional<InstalledRecord> record = ReadRecord();
  // The hash is of the manifest bytes inside the record, not of the record file, so it equals a
  // saved release's sha256.
  return record ? Sha256Hex(record->manifest) : std::string();
}

// The client's own floor and the floor shared by all clients of the state folder rise together.
void LocalState::RaiseReleaseFloor(std::int64_t version) {
  NumberRecord::Raise(PerStream(client_dir_, stream_, kReleaseFloor), version, kReleaseFloor,
                      OverCap::kReadsAsZero);
  NumberRecord::Raise(PerStream(state_dir_, stream_, kMachineReleaseFloor), version,
                      kMachineReleaseFloor, OverCap::kReadsAsZero);
}

std::int64_t LocalState::LoadReleaseFloor() const {
  return NumberRecord::LoadOrZero(PerStream(client_dir_, stream_, kReleaseFloor), kReleaseFloor);
}

std::int64_t LocalState::LoadMachineReleaseFloor() const {
  return NumberRecord::LoadOrZero(PerStream(state_dir_, stream_, kMachineReleaseFloor),
                                  kMachineReleaseFloor);
}

// Goes through Raise like the release floors, so the head floor also only moves upwards.
void LocalState::SaveMinIssued(std::int64_t issued) {
  NumberRecord::Raise(PerStream(state_dir_, stream_, kHeadFloor), issued, kHeadFloor,
                      OverCap::kReadsAsZero);
}

std::int64_t LocalState::LoadMinIssued() const { return PeekMinIssued(state_dir_, stream_); }

// Static so the head floor can be read from the state folder alone, before any LocalState exists;
// the stream is checked as in the constructor.
std::int64_t LocalState::PeekMinIssued(const Path& state_folder,
                                       const std::optional<std::string>& stream) {
  CheckStream(stream);
  return NumberRecord::LoadOrZero(
      PerStream(std::filesystem::absolute(state_folder), stream, kHeadFloor), kHeadFloor);
}

std::optional<ReleasePin> LocalState::ReadPin() const {
  try {
    return ReleasePin::Parse(
        FileUtil::ReadCapped(PerStream(client_dir_, stream_, kReleasePin), kPinCap, kReleasePin));
  } catch (const Exception&) {
    return std::nullopt;
  }
}

void LocalState::SavePin(std::int64_t version, std::string_view sha256) {
  const Path path = PerStream(client_dir_, stream_, kReleasePin);
  // Read, compare and write run under the pin's lock so two writers cannot interleave and leave
  // the lower pin.
  FileUtil::UnderRecordLock(path, [&] {
    const std::optional<ReleasePin> pin = ReadPin();
    // Example: with pin 7/A, saving 6 does nothing and 7/A does nothing, while 7/B replaces the
    // hash and 8 with any hash replaces the pin.
    if (pin && version < pin->version) return;
    if (pin && version == pin->version && sha256 == pin->sha256) return;
    FileUtil::WriteAtomic(path, ReleasePin{version, std::string(sha256)}.Format());
  });
}

std::optional<std::string> LocalState::LoadReleasePin(std::int64_t version) const {
  const std::optional<ReleasePin> pin = ReadPin();
  // A pin answers only for its exact version; an older or newer pin gives none.
  if (!pin || pin->version != version) return std::nullopt;
  return pin->sha256;
}

void LocalState::SaveArtRecord(const ArtRecord& record) {
  FileUtil::WriteAtomic(client_dir_ / kArtRecord, ArtRecordFormat::Format(record));
}

ArtRecord LocalState::LoadArtRecord() const {
  try {
    return ArtRecordFormat::Parse(
        FileUtil::ReadCapped(client_dir_ / kArtRecord, ArtRecordFormat::kCap, "art record"));
  } catch (const Exception&) {
    // A missing or damaged art record reads as an empty one.
    return {};
  }
}

LocalState::Path LocalState::CachePath(std::string_view raw_sha256) const {
  // Only 64 lower-case hex characters are allowed, so the file name always stays inside the cache
  // folder.
  if (!IsLowerHexSha256(raw_sha256)) {
    throw ArgumentException("the chunk name " + std::string(raw_sha256) +
                            " is not 64 lower-case hex");
  }
  return client_dir_ / "cache" / (std::string(raw_sha256) + ".zst");
}

std::optional<std::vector<std::uint8_t>> LocalState::CacheGet(const ChunkEntry& chunk) const {
  // Checked here so a bad name gives none instead of CachePath's ArgumentException.
  if (!IsLowerHexSha256(chunk.raw_sha256)) return std::nullopt;
  const Path path = CachePath(chunk.raw_sha256);
  try {
    // An absent entry is a plain miss, with nothing to delete.
    if (!files::Exists(path)) return std::nullopt;
    // Read straight into the buffer the decoder takes: no second copy of the frame.
    std::vector<std::uint8_t> stored;
    {
      files::File file = files::File::Open(path, files::Access::kRead,
                                           files::Disposition::kOpenExisting, files::Share::kRead);
      const std::uint64_t size = file.Size();
      if (size > kCacheEntryCap) throw RefusedException("cache entry: too large");
      stored.resize(static_cast<std::size_t>(size));
      file.ReadAt(0, std::as_writable_bytes(std::span(stored)));
    }
    // Each entry is one zstd frame named by its raw hash, so the frame's description is built from
    // that hash, the stored size and the expected raw size.
    ChunkEntry frame;
    frame.id = chunk.raw_sha256;
    frame.codec = "zstd";
    frame.size = static_cast<std::int64_t>(stored.size());
    frame.raw_size = chunk.raw_size;
    frame.raw_sha256 = chunk.raw_sha256;
    std::vector<std::uint8_t> raw = ChunkCodec::Decode(std::move(stored), frame);
    const std::string_view view(reinterpret_cast<const char*>(raw.data()), raw.size());
    // Only an entry that decodes to the expected size and hash is returned; any other falls
    // through to deletion.
    if (static_cast<std::int64_t>(raw.size()) == chunk.raw_size &&
        Sha256Hex(view) == chunk.raw_sha256) {
      return raw;
    }
  } catch (const RefusedException&) {
  } catch (const EndOfStreamException&) {
    // It shrank while it was read: no whole entry.
  } catch (const IOException&) {
    // An input/output failure or denied access leaves the file in place, since the entry may be
    // whole but unreadable just now.
    return std::nullopt;
  } catch (const UnauthorizedAccessException&) {
    return std::nullopt;
  }
  // A refused, short or mismatching entry is deleted so later lookups do not meet it again.
  FileUtil::TryDelete(path);
  return std::nullopt;
}

void LocalState::CachePrune(const std::set<std::string, std::less<>>& keep) const {
  const Path folder = client_dir_ / "cache";
  // Links are not followed: a cache path that is a link, or is not a folder, is left alone.
  const auto info = files::StatNoFollow(folder);
  if (!info || info->type != files::EntryType::kDirectory) return;
  for (const files::DirEntry& entry : files::ListDirectory(folder)) {
    if (entry.info.type == files::EntryType::kDirectory) continue;
    const std::string_view name = entry.name;
    const bool kept =
        name.size() == 68 && name.ends_with(".zst") && keep.contains(name.substr(0, 64));
    if (!kept) FileUtil::TryDelete(folder / entry.name);
  }
}

void LocalState::SaveShared(std::string_view bytes) { FileUtil::WriteAtomic(SharedPath(), bytes); }

std::optional<OrdinalSet> LocalState::LoadShared() const {
  return SharedFolder::Read(SharedPath());
}

}  // namespace kova::updater
