// Test-only: the chat client's end of the presence conversation, scripted by the test. It speaks
// the framing with its own small codec so that a fault in the product's cannot cancel out.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "game/discord_presence.h"

namespace kova::testkit {

class FakeChatClient {
 public:
  struct Frame {
    std::uint32_t op = 0;
    std::string payload;
    nlohmann::json Json() const { return nlohmann::json::parse(payload); }
  };

  explicit FakeChatClient(std::unique_ptr<game::IDiscordStream> stream);
  ~FakeChatClient();

  // The next frame; fails the test (and returns op 0xFFFFFFFF) when the stream ends or nothing
  // comes within 20 seconds.
  Frame Read();
  // True when the other side closed the stream (after any frames still unread are skipped).
  bool ReadsEnd();
  void Write(std::uint32_t op, std::string_view payload);
  void WriteBytes(const std::vector<std::uint8_t>& bytes);
  void Close();

 private:
  bool ReadExactly(std::uint8_t* into, std::size_t size);

  std::unique_ptr<game::IDiscordStream> stream_;
  TimerService timers_;
};

}  // namespace kova::testkit
