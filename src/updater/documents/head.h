// The signed head: which release every client must hold, the next release to pre-install, the
// service's maintenance flag and kill switch, the patch notes and (format 2) world states and a
// stream id. Signed by the status keys; judged for freshness against the clock and the newest
// head already accepted.
//
//   Head head = KovaHead::Verify(head_bytes, sig_bytes, roots.StatusKeys(), clock, head_floor);
//   if (head.Kill()) ...
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "updater/documents/public_key.h"

namespace kova::updater {

struct ReleaseRef {
  std::string sha256;  // of the manifest bytes, 64 lower-case hex
  std::int64_t size = 0;
  std::int64_t version = 0;
};

enum class WorldStatus { Up = 0, Maintenance = 1 };
std::string_view NameOf(WorldStatus status);

using WorldStatusMap = std::map<std::string, WorldStatus, std::less<>>;

class Head {
 public:
  std::int64_t Issued() const noexcept { return issued_; }
  std::int64_t Expires() const noexcept { return expires_; }
  const std::string& ManifestSha256() const noexcept { return manifest_.sha256; }
  std::int64_t ManifestSize() const noexcept { return manifest_.size; }
  std::int64_t ManifestVersion() const noexcept { return manifest_.version; }
  bool Maintenance() const noexcept { return maintenance_; }
  bool Kill() const noexcept { return kill_; }
  const std::string& Notes() const noexcept { return notes_; }
  std::int32_t Format() const noexcept { return format_; }
  const std::optional<ReleaseRef>& Next() const noexcept { return next_; }
  // Shared and never empty as a pointer: one empty map for heads without "worlds".
  const WorldStatusMap& Worlds() const noexcept { return *worlds_; }
  // None means the first stream.
  const std::optional<std::string>& Stream() const noexcept { return stream_; }

 private:
  friend class KovaHead;
  Head() = default;
  std::int64_t issued_ = 0;
  std::int64_t expires_ = 0;
  ReleaseRef manifest_;
  bool maintenance_ = false;
  bool kill_ = false;
  std::string notes_;
  std::int32_t format_ = 1;
  std::optional<ReleaseRef> next_;
  std::shared_ptr<const WorldStatusMap> worlds_;
  std::optional<std::string> stream_;
};

class KovaHead {
 public:
  KovaHead() = delete;

  static constexpr std::size_t kMaxBytes = 65536;
  static constexpr std::int64_t kMaxLifetime = 604800;       // 7 days
  static constexpr std::int64_t kMaxFutureIssue = 86400;     // 1 day
  static constexpr std::int64_t kMaxManifestSize = 67108864;
  static constexpr std::size_t kMaxNotes = 4000;             // code points
  static constexpr std::size_t kMaxWorlds = 32;

  static Head Parse(std::string_view bytes);
  // Signature, parse, freshness, in that order. `now` is Unix seconds; `min_issued` the head
  // floor (0 when none).
  static Head Verify(std::string_view head, std::string_view signature, const KeyRing& status_keys,
                     std::int64_t now, std::int64_t min_issued);
  static Head Verify(std::string_view head, std::string_view signature, const KeyRing& status_keys,
                     const Clock& clock, std::int64_t min_issued);
  static void CheckFresh(const Head& head, std::int64_t now, std::int64_t min_issued);
  // Whole Unix seconds of the clock's wall time (rounded down).
  static std::int64_t UnixNow(const Clock& clock);

  // The notes rules; none when the text passes. Also judges world names.
  // Text from a document is UTF-16 (a lone surrogate must be seen as one); UTF-8 is converted.
  static std::optional<std::string> NotesProblem(std::u16string_view text);
  static std::optional<std::string> NotesProblem(std::string_view utf8);
  // NFKC plus the dot and slash look-alikes, for the link test. Throws RefusedException when the
  // platform cannot normalise.
  static std::string Fold(std::string_view text);
  // 1-32 of a-z, 0-9 and '-', not starting with '-'.
  static bool IsWorldId(std::string_view text);
};

}  // namespace kova::updater
