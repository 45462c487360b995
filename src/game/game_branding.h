// The running game's main window carries the product's title and brand icon: found by the game's
// process id, branded with window messages that have a time limit, and kept branded while the
// game runs. Only the log hears about it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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

inline constexpr std::string_view kBrandTitle = "Telvora";
inline constexpr std::string_view kGameWindowClass = "l2UnrealWWindowsViewportWindow";
inline constexpr std::string_view kBrandIconResource = "kova.brand.telvora.ico";
inline constexpr std::string_view kBrandingLog = "branding";

using WindowHandle = std::uintptr_t;
using IconHandle = std::uintptr_t;

enum class IconKind { kSmall = 0, kBig = 1 };

// One top-level window: its handle, the id of its owning process and its class name (empty when
// it could not be read).
struct GameWindow {
  WindowHandle handle = 0;
  std::uint32_t process_id = 0;
  std::string class_name;
};

// The window system as the branding needs it. Every message call has a time limit and fails
// (false or none) when the window does not answer in time.
class IGameWindows {
 public:
  virtual ~IGameWindows() = default;
  virtual std::vector<GameWindow> TopLevel() = 0;
  virtual std::optional<std::string> ReadTitle(WindowHandle window) = 0;
  virtual int IconSide(IconKind kind) = 0;
  virtual bool SetTitle(WindowHandle window, std::string_view text) = 0;
  virtual std::optional<IconHandle> GetIcon(WindowHandle window, IconKind kind) = 0;
  virtual bool SetIcon(WindowHandle window, IconKind kind, IconHandle icon) = 0;
  // 0 when the system refuses the image.
  virtual IconHandle CreateIcon(std::span<const std::uint8_t> image, int side) = 0;
  virtual void DestroyIcon(IconHandle icon) = 0;
};

class IGameBranding {
 public:
  virtual ~IGameBranding() = default;
  // Blocks the calling worker until the branding ends: no game window within the search time, a
  // failure, or `cancel`. Never throws.
  virtual void RunAsync(std::uint32_t process_id, CancelToken cancel) = 0;
};

// Platforms without these windows.
class NoGameBranding final : public IGameBranding {
 public:
  void RunAsync(std::uint32_t process_id, CancelToken cancel) override {}
};

struct BrandingTimes {
  Duration poll_every = std::chrono::milliseconds(500);
  Duration poll_for = std::chrono::seconds(60);
  Duration keep_every = std::chrono::seconds(2);
  Duration notes_every = std::chrono::seconds(60);
};

// Keeps repeated events of one run from flooding the log: a text is written at once, then again
// at most once per interval with its running count, and the unwritten rest at the end.
class BrandingNotes {
 public:
  BrandingNotes(LauncherLog& log, const Clock& clock, Duration every);
  void Say(std::string_view text);
  void Flush();
  static std::string Times(std::uint32_t count);

 private:
  struct Seen {
    std::uint32_t count = 0;
    std::uint32_t written = 0;  // the count at the last writing; 0 = never written
    SteadyTime written_at;
  };
  LauncherLog& log_;
  const Clock& clock_;
  Duration every_;
  std::vector<std::string> order_;
  std::map<std::string, Seen, std::less<>> seen_;
};

class GameBranding final : public IGameBranding {
 public:
  using IconSource = std::function<std::vector<std::uint8_t>()>;

  // `timers` drives the waits (a service of its own over the real clock when null);
  // `icon_file` gives the brand icon's ICO bytes.
  GameBranding(std::shared_ptr<IGameWindows> windows, LauncherLog& log,
               TimerService* timers = nullptr, IconSource icon_file = &GameBranding::IconFile,
               BrandingTimes times = {});

  // The branding of this platform: over the Win32 windows on Windows, NoGameBranding elsewhere.
  static std::unique_ptr<IGameBranding> ForThisPlatform(LauncherLog& log);
  // The bytes of the embedded brand icon; InvalidOperationException when it is missing.
  static std::vector<std::uint8_t> IconFile();

  // The first window of `process_id` with the game's viewport class, or 0.
  static WindowHandle Find(const std::vector<GameWindow>& windows, std::uint32_t process_id);
  // The number of images of an ICO file; FormatException for anything else.
  static std::size_t Count(std::span<const std::uint8_t> icon);
  // The image of an ICO file that suits `side` pixels: the smallest at least that wide, else the
  // widest; the first of equal widths.
  static std::vector<std::uint8_t> Image(std::span<const std::uint8_t> icon, int side);

  void RunAsync(std::uint32_t process_id, CancelToken cancel) override;

 private:
  void Search(std::uint32_t process_id, const CancelToken& cancel, std::vector<IconHandle>& icons,
              BrandingNotes& notes);
  void Keep(std::uint32_t process_id, WindowHandle window, IconHandle small, IconHandle big,
            BrandingNotes& notes, const CancelToken& cancel);

  std::shared_ptr<IGameWindows> windows_;
  LauncherLog& log_;
  std::unique_ptr<TimerService> own_timers_;
  TimerService* timers_;
  IconSource icon_file_;
  BrandingTimes times_;
};

}  // namespace kova::game
