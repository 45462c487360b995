/*
 * Validates a server when it is made, so a GameServer always has a world-grammar id and at least
 * one head and one content host, and picks the saved server from a channel's list.
 */
#include "core/game_server.h"

#include "base/errors.h"
#include "updater/documents/head.h"

namespace kova::core {

GameServer::GameServer(std::string id, std::string display_name,
                       std::vector<std::string> head_hosts, std::vector<std::string> content_hosts,
                       bool channel_own)
    : id_(std::move(id)),
      display_name_(std::move(display_name)),
      head_hosts_(std::move(head_hosts)),
      content_hosts_(std::move(content_hosts)),
      channel_own_(channel_own) {
  if (!updater::KovaHead::IsWorldId(id_)) {
    throw ArgumentException("'" + id_ + "' is not a server id (the world id grammar)");
  }
  if (head_hosts_.empty() || content_hosts_.empty()) {
    throw ArgumentException("a server needs a head host and a content host");
  }
}

// The result refers into `servers` and stays valid only while that vector is unchanged; no id, or
// an id that matches none, falls back to the first server.
const GameServer& GameServer::Choose(const std::vector<GameServer>& servers,
                                     const std::optional<std::string>& id) {
  if (servers.empty()) throw ArgumentException("a channel offers at least one server");
  if (id) {
    for (const GameServer& server : servers) {
      if (server.id_ == *id) return server;
    }
  }
  return servers.front();
}

}  // namespace kova::core
