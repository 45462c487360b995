// The worlds a player can choose, shipped by each release as the protect-tier file
// "system/kova-worlds.json" (as trusted as the release, unsigned by itself).
//
//   std::optional<std::string> problem;
//   std::optional<WorldList> list = WorldList::Read(client_folder, manifest, problem);
//   WorldStatus s = WorldList::StatusOf(list->Worlds()[0], head_or_null);
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/documents/head.h"
#include "updater/documents/manifest.h"

namespace kova::updater {

struct World {
  std::string id;
  std::string name;
  std::int32_t server_id = 0;
};

class WorldList {
 public:
  static constexpr std::string_view kPath = "system/kova-worlds.json";
  static constexpr std::size_t kMaxBytes = 16384;
  static constexpr std::size_t kMaxWorlds = 32;
  static constexpr std::size_t kMaxName = 32;  // UTF-16 units
  static constexpr std::int64_t kMaxServerId = 255;

  // None with no problem: the release lists no world list. None with a problem: the list is
  // there but unusable. Never throws for a bad or unreadable list.
  static std::optional<WorldList> Read(const std::filesystem::path& client_folder,
                                       const Manifest& manifest,
                                       std::optional<std::string>& problem);
  // Throws RefusedException.
  static WorldList Parse(std::string_view bytes);
  static std::optional<std::string> NameProblem(std::u16string_view name);
  static std::optional<std::string> NameProblem(std::string_view utf8);
  // `head` may be null.
  static WorldStatus StatusOf(const World& world, const Head* head);

  // In the order shown to players.
  const std::vector<World>& Worlds() const noexcept { return worlds_; }

 private:
  std::vector<World> worlds_;
};

}  // namespace kova::updater
