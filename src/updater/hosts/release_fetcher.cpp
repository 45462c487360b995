/*
 * Implements ReleaseFetcher's manifest and chunk paths. FetchManifestAsync tries the content hosts
 * in list order. For each host, FetchManifestFrom fetches "<path>.json", checks its SHA-256
 * against the head, fetches and verifies "<path>.sig" against the release keys, parses the bytes,
 * and then applies CheckAnnounced and CheckStream. ResolveAsync picks the installed release, the
 * pre-installed release or a fresh fetch, in that order. FetchChunkAsync hands chunk fetching to
 * the ChunkFetcher with ChunkCodec as the decoder.
 */
#include "updater/hosts/release_fetcher.h"

#include <exception>

#include "base/crypto/crypto.h"
#include "base/errors.h"
#include "updater/documents/chunk_codec.h"
#include "updater/documents/kova_sign.h"
#include "updater/documents/stream_id.h"
#include "updater/documents/updater_errors.h"

namespace kova::updater {
namespace {

// Runs inside the member initialiser so the empty-list check happens before any member is built.
std::vector<Host*> CheckedHeadHosts(std::vector<Host*> head_hosts,
                                    const std::vector<Host*>& content_hosts) {
  if (head_hosts.empty() || content_hosts.empty()) {
    throw ArgumentException("at least one head host and one content host");
  }
  return head_hosts;
}

std::string ToText(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// Members initialise in declaration order. head_hosts_ comes first, so CheckedHeadHosts still sees
// the unmoved content_hosts parameter. chunks_ comes after content_hosts_, so it gets the filled
// member rather than the moved-from parameter.
ReleaseFetcher::ReleaseFetcher(std::vector<Host*> head_hosts, std::vector<Host*> content_hosts,
                               TrustRoots trust, TimerService& timers)
    : head_hosts_(CheckedHeadHosts(std::move(head_hosts), content_hosts)),
      content_hosts_(std::move(content_hosts)),
      trust_(std::move(trust)),
      timers_(timers),
      chunks_(content_hosts_, timers) {}

std::string ReleaseFetcher::StreamName(const std::optional<std::string>& stream) {
  return DescribeStream(stream);
}

// The manifest's version must equal the announced one exactly, and must then pass the version step
// from `last`. A RefusedException from the step check is rethrown as ManifestRefusedException with
// a "manifest: " prefix and the original nested. This lets FetchManifestAsync stop instead of
// trying another host.
void ReleaseFetcher::CheckAnnounced(const SignedRelease& release, std::int64_t announced,
                                    std::int64_t last) {
  const std::int64_t version = release.manifest.Version();
  if (version != announced) {
    throw ManifestRefusedException("manifest is version " + std::to_string(version) +
                                   ", the head says " + std::to_string(announced));
  }
  try {
    KovaSign::CheckVersionStep(last, version);
  } catch (const RefusedException& e) {
    throw ManifestRefusedException("manifest: " + e.Message(), std::current_exception());
  }
}

// Two empty optionals compare equal, so a manifest of the first stream matches a fetcher whose
// stream is unset.
void ReleaseFetcher::CheckStream(const SignedRelease& release) const {
  if (release.manifest.Stream() == stream_) return;
  throw ManifestRefusedException("manifest: it is a release of " +
                                 StreamName(release.manifest.Stream()) + ", not of " +
                                 StreamName(stream_));
}

// The hash is checked before the signature is fetched, so a host serving wrong bytes costs no
// second request. The manifest fetch passes the head's size; the signature fetch passes none and
// is bounded only by kSignatureCap. A hash or signature failure leaves a plain RefusedException,
// which lets the caller move to the next host.
SignedRelease ReleaseFetcher::FetchManifestFrom(Host& host, const std::string& path,
                                                std::string_view sha256, std::int64_t size,
                                                std::int64_t version, std::int64_t last,
                                                const CancelToken& token) {
  std::string bytes = ToText(host.FetchAsync(path + ".json", kManifestCap, size, token));
  std::string hash = Sha256Hex(bytes);
  if (hash != sha256) {
    throw RefusedException(path + ".json: does not hash to the sha256 the head names");
  }
  std::string signature = ToText(host.FetchAsync(path + ".sig", kSignatureCap, {}, token));
  std::vector<std::string> key_ids = WithContext(path + ".sig", [&] {
    return KovaSign::Verify(KovaSign::kManifestType, bytes, signature, trust_.ReleaseKeys(), 1);
  });
  // Only the parse sits inside this try. A failure found later, in CheckAnnounced or CheckStream,
  // is therefore not wrapped a second time.
  std::optional<Manifest> manifest;
  try {
    manifest.emplace(KovaManifest::Parse(bytes));
  } catch (const RefusedException& e) {
    throw ManifestRefusedException(path + ".json: " + e.Message(), std::current_exception());
  }
  SignedRelease release{std::move(*manifest), std::move(bytes), std::move(signature),
                        std::move(key_ids), std::move(hash)};
  CheckAnnounced(release, version, last);
  CheckStream(release);
  return release;
}

// Hosts are tried in list order, and the first verified manifest is returned together with its
// host's base URL. An unreachable host or a host refusal is recorded and the loop moves on. The
// ManifestRefusedException handler comes first, so such a refusal ends the whole fetch as a
// RefusedException. After the last host, failures.Throw() reports what was recorded.
FetchedRelease ReleaseFetcher::FetchManifestAsync(std::string_view sha256, std::int64_t size,
                                                  std::int64_t version, std::int64_t last,
                                                  const CancelToken& token) {
  const std::string path = "manifests/" + std::string(sha256);
  HostFailures failures;
  for (Host* host : content_hosts_) {
    try {
      return {FetchManifestFrom(*host, path, sha256, size, version, last, token), host->BaseUrl()};
    } catch (const ManifestRefusedException& e) {
      // The bytes already hash to what the head names: no other host can serve another manifest.
      throw RefusedException(e.Message(), std::current_exception());
    } catch (const HostUnreachableException& e) {
      failures.AddUnreachable(e);
    } catch (const RefusedException& e) {
      failures.AddRefusal(host->BaseUrl(), e);
    }
  }
  failures.Throw();
}

// There are three cases. If the installed release has the head's hash, only version equality is
// checked (plain RefusedException), and already_installed is true. Otherwise the version step is
// checked before anything else, so a stale head is refused without a request. Next, a
// pre-installed release with the head's hash is reused after full checks. Only when neither
// matches is the manifest fetched.
AnnouncedRelease ReleaseFetcher::ResolveAsync(const Head& head, std::string_view head_host,
                                              const SignedRelease* installed, std::int64_t last,
                                              const CancelToken& token,
                                              const SignedRelease* pre_installed) {
  const std::string host(head_host);
  if (installed != nullptr && installed->sha256 == head.ManifestSha256()) {
    // No version step: the installed release may be announced again.
    const std::int64_t version = installed->manifest.Version();
    if (version != head.ManifestVersion()) {
      throw RefusedException("manifest is version " + std::to_string(version) +
                             ", the head says " + std::to_string(head.ManifestVersion()));
    }
    CheckStream(*installed);
    return {head, host, *installed, std::string(kInstalled), true};
  }
  WithContext("manifest", [&] { KovaSign::CheckVersionStep(last, head.ManifestVersion()); });
  if (pre_installed != nullptr && pre_installed->sha256 == head.ManifestSha256()) {
    CheckAnnounced(*pre_installed, head.ManifestVersion(), last);
    CheckStream(*pre_installed);
    return {head, host, *pre_installed, std::string(kPreInstalled), false};
  }
  FetchedRelease fetched = FetchManifestAsync(head.ManifestSha256(), head.ManifestSize(),
                                              head.ManifestVersion(), last, token);
  return {head, host, std::move(fetched.release), std::move(fetched.host), false};
}

// The step is checked here before any request, and checked again through CheckAnnounced once the
// manifest is parsed.
FetchedRelease ReleaseFetcher::FetchNextAsync(const ReleaseRef& next, std::int64_t last,
                                              const CancelToken& token) {
  WithContext("next manifest", [&] { KovaSign::CheckVersionStep(last, next.version); });
  return FetchManifestAsync(next.sha256, next.size, next.version, last, token);
}

// The decoder captures `chunk` by reference. This holds because chunks_.FetchChunkAsync runs the
// decoder before this call returns.
std::vector<std::uint8_t> ReleaseFetcher::FetchChunkAsync(const ChunkEntry& chunk,
                                                          const CancelToken& token) {
  return chunks_.FetchChunkAsync(
      chunk.id, chunk.size,
      [&chunk](std::vector<std::uint8_t> stored) {
        return ChunkCodec::VerifyAndDecode(std::move(stored), chunk);
      },
      token);
}

}  // namespace kova::updater
