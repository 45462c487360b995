// The chat client's rich presence while a game runs, over the client's local IPC: frames of an
// opcode and a length (both 32-bit little-endian) and a JSON payload. Everything here is optional
// for playing: problems end the presence with one log line and never reach the caller.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/clock.h"
#include "base/launcher_log.h"
#include "base/timer_service.h"

namespace kova::game {

inline constexpr std::string_view kDiscordLog = "discord";

// A connected duplex byte stream to the chat client.
class IDiscordStream {
 public:
  virtual ~IDiscordStream() = default;
  // Up to `buffer.size()` bytes; 0 at the end of the stream. OperationCancelled on `cancel`.
  virtual std::size_t Read(std::span<std::uint8_t> buffer, const CancelToken& cancel) = 0;
  // Writes all of `bytes` and hands them on to the peer. OperationCancelled on `cancel`.
  virtual void Write(std::span<const std::uint8_t> bytes, const CancelToken& cancel) = 0;
  virtual void Close() noexcept = 0;
};

class IDiscordTransport {
 public:
  virtual ~IDiscordTransport() = default;
  // A connected stream, or null when no chat client could be reached.
  virtual std::unique_ptr<IDiscordStream> ConnectAsync(const CancelToken& cancel) = 0;
};

class IDiscordPresence {
 public:
  virtual ~IDiscordPresence() = default;
  // Blocks the calling worker while the presence is shown, until `cancel` (then clears it) or
  // until the chat client goes away. Never throws.
  virtual void RunAsync(std::uint32_t process_id, std::string shown_name, UtcTime start,
                        CancelToken cancel) = 0;
};

// Platforms without the chat client's pipe.
class NoDiscordPresence final : public IDiscordPresence {
 public:
  void RunAsync(std::uint32_t process_id, std::string shown_name, UtcTime start,
                CancelToken cancel) override {}
};

// One frame from the chat client.
struct DiscordReceived {
  std::uint32_t op = 0;
  std::vector<std::uint8_t> payload;
  std::optional<std::string> evt;
  std::optional<std::string> nonce;
};

struct PresenceTimes {
  Duration answer_time = std::chrono::seconds(5);
  Duration clear_time = std::chrono::seconds(2);
};

class DiscordPresence final : public IDiscordPresence {
 public:
  enum Op : std::uint32_t { kHandshake = 0, kFrame = 1, kClose = 2, kPing = 3, kPong = 4 };
  static constexpr std::uint32_t kMaxPayload = 65536;
  // The product's application id with the chat service.
  static constexpr std::string_view kApplicationId = "1316519418463338496";

  // `timers` drives the time budgets (a service of its own over the real clock when null).
  DiscordPresence(std::shared_ptr<IDiscordTransport> transport, std::string application_id,
                  LauncherLog& log, TimerService* timers = nullptr, PresenceTimes times = {});

  // Over the chat client's pipes on Windows; NoDiscordPresence elsewhere.
  static std::unique_ptr<IDiscordPresence> ForThisPlatform(LauncherLog& log);

  static std::vector<std::uint8_t> Frame(std::uint32_t op, std::string_view payload);
  static std::string Handshake(std::string_view application_id);
  static std::string Activity(std::uint32_t process_id, std::string_view shown_name,
                              std::int64_t start_seconds, std::string_view nonce);
  static std::string Clear(std::uint32_t process_id, std::string_view nonce);
  // The trimmed name cut to 128 UTF-16 units (never inside a surrogate pair); none when shorter
  // than 2 units.
  static std::optional<std::string> Details(std::string_view shown_name);
  // A fresh random version 4 GUID: 36 lower-case characters in groups of 8-4-4-4-12.
  static std::string NewNonce();

  void WriteAsync(IDiscordStream& stream, std::uint32_t op, std::string_view payload,
                  const CancelToken& cancel);
  // One frame, refused (FormatException) when its opcode or length is too large, before its
  // payload is read.
  static DiscordReceived ReadAsync(IDiscordStream& stream, const CancelToken& cancel);
  // Answers pings until `cancel` (true) or until the client closes or anything fails (false).
  bool DrainAsync(IDiscordStream& stream, const CancelToken& cancel);

  void RunAsync(std::uint32_t process_id, std::string shown_name, UtcTime start,
                CancelToken cancel) override;

 private:
  // Holds one frame's write and flush; overlapping runs share it.
  class WriteLock {
   public:
    void Acquire(const CancelToken& cancel);
    void Release();

   private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool held_ = false;
  };

  // Steps up to the accepted activity; false when the run ends there.
  bool Show(IDiscordStream& stream, std::uint32_t process_id, std::string_view shown_name,
            UtcTime start, const CancelToken& cancel, bool& waiting);

  std::shared_ptr<IDiscordTransport> transport_;
  std::string application_id_;
  LauncherLog& log_;
  std::unique_ptr<TimerService> own_timers_;
  TimerService* timers_;
  PresenceTimes times_;
  WriteLock write_lock_;
};

}  // namespace kova::game
