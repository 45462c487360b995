// Turns the head hosts and content hosts of one game server into verified documents: the
// freshest valid signed head (a race over every head host), the client manifest that a head
// names, the release a head announces (perhaps one already installed or pre-installed), the next
// release, and verified, decoded chunks.
//
//   ReleaseFetcher fetcher(head_hosts, content_hosts, roots, timers);
//   fetcher.SetStream(stream);
//   HeadFromHost raced = fetcher.FetchHeadAsync(now, head_floor, token);
//   AnnouncedRelease a = fetcher.ResolveAsync(raced.head, raced.host, installed, last, token);
//   std::vector<std::uint8_t> raw = fetcher.FetchChunkAsync(a.release.manifest.Chunks()...);
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/clock.h"
#include "base/timer_service.h"
#include "updater/documents/head.h"
#include "updater/documents/manifest.h"
#include "updater/documents/public_key.h"
#include "updater/hosts/host_client.h"
#include "updater/hosts/release_fetcher_chunks.h"

namespace kova::updater {

struct HeadFromHost {
  Head head;
  std::string host;  // base URL of the head host that served it
};

struct FetchedRelease {
  SignedRelease release;
  std::string host;  // base URL of the content host that served the manifest
};

struct AnnouncedRelease {
  Head head;
  std::string head_host;
  SignedRelease release;
  // "installed", "pre-installed", or the base URL of the content host that served the manifest.
  std::string source;
  bool already_installed = false;
};

class ReleaseFetcher {
 public:
  static constexpr Duration kDefaultHeadGrace = std::chrono::seconds(10);
  static constexpr std::int64_t kHeadCap = 65'536;
  static constexpr std::int64_t kSignatureCap = 65'536;
  static constexpr std::int64_t kManifestCap = 67'108'864;
  static constexpr std::string_view kInstalled = "installed";
  static constexpr std::string_view kPreInstalled = "pre-installed";

  // The hosts are not owned and must outlive the fetcher. Throws ArgumentException when either
  // list is empty. `timers` supplies the clock, the head grace and the waits between chunk passes.
  ReleaseFetcher(std::vector<Host*> head_hosts, std::vector<Host*> content_hosts,
                 TrustRoots trust, TimerService& timers);
  ReleaseFetcher(const ReleaseFetcher&) = delete;
  ReleaseFetcher& operator=(const ReleaseFetcher&) = delete;

  // Settings; set before the first fetch.
  const std::optional<std::string>& Stream() const { return stream_; }
  void SetStream(std::optional<std::string> stream) { stream_ = std::move(stream); }
  Duration HeadGrace() const { return head_grace_; }
  void SetHeadGrace(Duration grace) { head_grace_ = grace; }
  void SetChunkBackoff(Duration backoff) { chunks_.SetBackoff(backoff); }
  void SetChunkBudget(Duration budget) { chunks_.SetBudget(budget); }

  // Asks every head host at once and keeps the valid head with the greatest issue time (the
  // first to arrive among equals); once a valid head is in, the others have HeadGrace from the
  // latest answer. `now` is Unix seconds, `min_issued` the head floor. Throws RefusedException
  // when any host refused and none served a head, else HostUnreachableException.
  HeadFromHost FetchHeadAsync(std::int64_t now, std::int64_t min_issued, const CancelToken& token);
  // One head host's verified head of this fetcher's stream.
  Head FetchHeadFromAsync(Host& host, std::int64_t now, std::int64_t min_issued,
                          const CancelToken& token);

  // The manifest with this SHA-256 from the content hosts in list order, verified, parsed and
  // matched to the announcing head's version and this fetcher's stream.
  FetchedRelease FetchManifestAsync(std::string_view sha256, std::int64_t size,
                                    std::int64_t version, std::int64_t last,
                                    const CancelToken& token);

  // The release that `head` announces: the installed one when it is that release, else the
  // pre-installed one when it is, else fetched. `last` is the version a new release must exceed.
  AnnouncedRelease ResolveAsync(const Head& head, std::string_view head_host,
                                const SignedRelease* installed, std::int64_t last,
                                const CancelToken& token,
                                const SignedRelease* pre_installed = nullptr);

  // The release a head names as the next one, for a pre-install.
  FetchedRelease FetchNextAsync(const ReleaseRef& next, std::int64_t last,
                                const CancelToken& token);

  // The chunk's decoded bytes, proved against its entry; see ChunkFetcher for the passes.
  std::vector<std::uint8_t> FetchChunkAsync(const ChunkEntry& chunk, const CancelToken& token);
  // Host ranking and per-host records of the chunk fetch.
  const ChunkFetcher& Chunks() const { return chunks_; }

  // Throw ManifestRefusedException.
  static void CheckAnnounced(const SignedRelease& release, std::int64_t announced,
                             std::int64_t last);
  void CheckStream(const SignedRelease& release) const;

  // "the first stream" or "stream <id>".
  static std::string StreamName(const std::optional<std::string>& stream);

  // For tests: called on the racing thread each time the race has taken a host's answer.
  void SetRaceProbe(std::function<void(const std::string& host)> probe) {
    race_probe_ = std::move(probe);
  }

 private:
  SignedRelease FetchManifestFrom(Host& host, const std::string& path, std::string_view sha256,
                                  std::int64_t size, std::int64_t version, std::int64_t last,
                                  const CancelToken& token);

  std::vector<Host*> head_hosts_;
  std::vector<Host*> content_hosts_;
  TrustRoots trust_;
  TimerService& timers_;
  std::optional<std::string> stream_;
  Duration head_grace_ = kDefaultHeadGrace;
  ChunkFetcher chunks_;
  std::function<void(const std::string&)> race_probe_;
};

}  // namespace kova::updater
