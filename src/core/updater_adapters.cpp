/*
 * Turns an UpdaterPlace into updater options and runs the updater's calls on its thread pool.
 * Options starts from the channel's hosts and lets ApplyServer swap in the hosts and stream of a
 * server that is not the channel's own. It then adds the CA file, pack path, channel name and log
 * callback. Run and PreInstall move finished options into a job for RunOnPool together with the
 * cancel token. The head watcher builds its own options, with the state folder as the client
 * folder, and runs the static head check the same way.
 */
#include "core/updater_adapters.h"

#include <utility>

namespace kova::core {
namespace {

// A server other than the channel's own is its own stream on its own hosts.
void ApplyServer(updater::UpdaterOptions& options, const GameServer* server) {
  // A null or channel-own server keeps the channel's hosts and leaves Stream unset.
  if (server == nullptr || server->ChannelOwn()) return;
  options.HeadHosts = server->HeadHosts();
  options.ContentHosts = server->ContentHosts();
  options.Stream = server->Id();
}

}  // namespace

UpdaterRunner::UpdaterRunner(UpdaterPlace place, LauncherLog* log,
                             std::optional<std::string> pack_path)
    : place_(std::move(place)), log_(log), pack_path_(std::move(pack_path)) {}

updater::UpdaterOptions UpdaterRunner::Options(const std::string& client_folder,
                                               const GameServer* server) const {
  updater::UpdaterOptions options(client_folder, place_.state_folder, place_.trust,
                                  place_.head_hosts, place_.content_hosts);
  ApplyServer(options, server);
  options.CaFile = place_.ca_file;
  // Every option set carries the same pack path; nullopt means no pack.
  options.PackPath = pack_path_;
  options.Channel = std::string(kChannel);
  // Without a log, Log stays an empty function, which the tests check.
  if (log_ != nullptr) {
    // Only the pointer is captured, so the log, which is not owned, must outlive the options and
    // any updater built from them.
    LauncherLog* log = log_;
    options.Log = [log](const std::string& note) { log->Write("updater", note); };
  }
  return options;
}

Task<updater::UpdateResult> UpdaterRunner::Run(updater::UpdaterOptions options,
                                               updater::CheckMode mode, ProgressSink progress,
                                               CancelToken token) {
  // Progress is set only here, so options from Options() carry none until they are run.
  options.Progress = std::move(progress);
  // The token also goes to RunOnPool. With a token already cancelled, the tests see
  // OperationCancelled and no request reaches a host.
  return RunOnPool(
      *place_.pool,
      [options = std::move(options), mode, token]() mutable {
        // The updater is built inside the job, from options moved into it.
        updater::Updater updater(std::move(options));
        return updater.RunAsync(mode, token);
      },
      token);
}

Task<updater::PreInstallResult> UpdaterRunner::PreInstall(updater::UpdaterOptions options,
                                                          updater::Head head, CancelToken token) {
  return RunOnPool(
      *place_.pool,
      [options = std::move(options), head = std::move(head), token]() mutable {
        updater::Updater updater(std::move(options));
        return updater.PreInstallAsync(head, token);
      },
      token);
}

UpdaterHeadWatcher::UpdaterHeadWatcher(UpdaterPlace place,
                                       std::optional<std::chrono::milliseconds> head_grace)
    : place_(std::move(place)), head_grace_(head_grace) {}

Task<updater::HeadCheck> UpdaterHeadWatcher::CheckAsync(const GameServer& server,
                                                        CancelToken token) {
  // A head check touches no client folder: the state folder stands in for it.
  updater::UpdaterOptions options(place_.state_folder, place_.state_folder, place_.trust,
                                  place_.head_hosts, place_.content_hosts);
  ApplyServer(options, &server);
  options.CaFile = place_.ca_file;
  return Check(std::move(options), std::move(token));
}

Task<updater::HeadCheck> UpdaterHeadWatcher::Check(updater::UpdaterOptions options,
                                                   CancelToken token) {
  // Applied in Check rather than CheckAsync, so it also overrides the grace of options passed in
  // directly.
  if (head_grace_) options.HeadGrace = *head_grace_;
  return RunOnPool(
      *place_.pool,
      [options = std::move(options), token] {
        return updater::Updater::CheckHeadAsync(options, token);
      },
      token);
}

}  // namespace kova::core
