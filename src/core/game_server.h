// A server the player can choose, and how the choice is made from a saved id.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kova::core {

class GameServer {
 public:
  // Throws ArgumentException for an id outside the world-id grammar and for an empty list of head
  // or content hosts.
  GameServer(std::string id, std::string display_name, std::vector<std::string> head_hosts,
             std::vector<std::string> content_hosts, bool channel_own);

  const std::string& Id() const { return id_; }
  const std::string& DisplayName() const { return display_name_; }
  const std::vector<std::string>& HeadHosts() const { return head_hosts_; }
  const std::vector<std::string>& ContentHosts() const { return content_hosts_; }
  bool ChannelOwn() const { return channel_own_; }

  // The server whose id equals `id`, else the first one; the list must not be empty.
  static const GameServer& Choose(const std::vector<GameServer>& servers,
                                  const std::optional<std::string>& id);

 private:
  std::string id_;
  std::string display_name_;
  std::vector<std::string> head_hosts_;
  std::vector<std::string> content_hosts_;
  bool channel_own_;
};

}  // namespace kova::core
