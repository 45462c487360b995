// The client updater as the view model and the start-time preflight use it: a game folder and a
// server become updater options, and the updater's entry points run on the thread pool.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/launcher_log.h"
#include "base/task.h"
#include "base/thread_pool.h"
#include "core/game_server.h"
#include "updater/client/updater.h"

namespace kova::core {

class IUpdateRunner {
 public:
  using ProgressSink = std::function<void(const updater::UpdateProgress&)>;

  virtual ~IUpdateRunner() = default;
  // New options for `client_folder` and `server` (null: the channel's own hosts).
  virtual updater::UpdaterOptions Options(const std::string& client_folder,
                                          const GameServer* server) const = 0;
  // An update run on the pool; `progress` is called from the updater's workers.
  virtual Task<updater::UpdateResult> Run(updater::UpdaterOptions options, updater::CheckMode mode,
                                          ProgressSink progress, CancelToken token) = 0;
  virtual Task<updater::PreInstallResult> PreInstall(updater::UpdaterOptions options,
                                                     updater::Head head, CancelToken token) = 0;
};

class IHeadWatcher {
 public:
  virtual ~IHeadWatcher() = default;
  // The signed head of `server`, fetched and verified on the pool; touches no client folder.
  virtual Task<updater::HeadCheck> CheckAsync(const GameServer& server, CancelToken token) = 0;
  virtual Task<updater::HeadCheck> Check(updater::UpdaterOptions options, CancelToken token) = 0;
};

// What both adapters are built from.
struct UpdaterPlace {
  ThreadPool* pool = nullptr;  // not owned
  std::string state_folder;
  updater::TrustRoots trust;
  std::vector<std::string> head_hosts;     // the channel's
  std::vector<std::string> content_hosts;  // the channel's
  std::string ca_file;                     // a test's; "" for the build's CA or the system's
};

class UpdaterRunner final : public IUpdateRunner {
 public:
  // The channel name every run is told.
  static constexpr std::string_view kChannel = "test";

  // `log` (may be null, not owned) receives the updater's notes; `pack_path` is a client pack.
  UpdaterRunner(UpdaterPlace place, LauncherLog* log, std::optional<std::string> pack_path);

  updater::UpdaterOptions Options(const std::string& client_folder,
                                  const GameServer* server) const override;
  Task<updater::UpdateResult> Run(updater::UpdaterOptions options, updater::CheckMode mode,
                                  ProgressSink progress, CancelToken token) override;
  Task<updater::PreInstallResult> PreInstall(updater::UpdaterOptions options, updater::Head head,
                                             CancelToken token) override;

 private:
  UpdaterPlace place_;
  LauncherLog* log_;
  std::optional<std::string> pack_path_;
};

class UpdaterHeadWatcher final : public IHeadWatcher {
 public:
  // `head_grace`, when set, replaces the options' head grace (the preflight's short wait).
  explicit UpdaterHeadWatcher(UpdaterPlace place,
                              std::optional<std::chrono::milliseconds> head_grace = std::nullopt);

  Task<updater::HeadCheck> CheckAsync(const GameServer& server, CancelToken token) override;
  Task<updater::HeadCheck> Check(updater::UpdaterOptions options, CancelToken token) override;

 private:
  UpdaterPlace place_;
  std::optional<std::chrono::milliseconds> head_grace_;
};

}  // namespace kova::core
