/*
 * Tests the ICO parsing and the window choice directly, and the search and keep loops over an
 * in-memory window system on a manual clock. FakeWindows records every message call and every icon
 * made or destroyed. BrandingRun starts RunAsync on a worker and advances the clock one wait at a
 * time, so each check happens while the worker is parked in a Sleep. The timed tests trace when
 * BrandingNotes writes a note and with what count.
 */
#include "game/game_branding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/errors.h"
#include "testkit/game/log_capture.h"
#include "testkit/game/test_icon.h"

namespace kova::game {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::uint32_t kGamePid = 4242;

// An in-memory window system. Message calls to a window marked hung fail as a timed-out
// SendMessageTimeout would.
class FakeWindows final : public IGameWindows {
 public:
  // Open gives every window the title "Game" and icons 901 and 902, so neither matches the brand
  // before it is set.
  struct Window {
    std::uint32_t pid = 0;
    std::string class_name;
    std::string title;
    IconHandle icons[2] = {0, 0};
    // hung fails every message call, while refuses_big_icon fails only SetIcon for the big kind.
    bool hung = false;
    bool refuses_big_icon = false;
  };

  WindowHandle Open(std::uint32_t pid, std::string class_name) {
    std::lock_guard lock(mu_);
    // Handles count up from 0x100, so each Open gets a new one and TopLevel lists windows in
    // opening order.
    const WindowHandle handle = next_handle_++;
    windows_[handle] = {pid, std::move(class_name), "Game", {901, 902}};
    return handle;
  }
  void Close(WindowHandle window) {
    std::lock_guard lock(mu_);
    windows_.erase(window);
  }
  template <typename Change>
  void Edit(WindowHandle window, Change change) {
    std::lock_guard lock(mu_);
    change(windows_.at(window));
  }
  Window Get(WindowHandle window) {
    std::lock_guard lock(mu_);
    return windows_.at(window);
  }
  // Windows that were sent a message, in order.
  std::vector<WindowHandle> Messaged() {
    std::lock_guard lock(mu_);
    return messaged_;
  }
  std::set<IconHandle> LiveIcons() {
    std::lock_guard lock(mu_);
    return live_icons_;
  }
  std::vector<int> CreatedSides() {
    std::lock_guard lock(mu_);
    return created_sides_;
  }

  std::vector<GameWindow> TopLevel() override {
    std::lock_guard lock(mu_);
    std::vector<GameWindow> list;
    for (const auto& [handle, window] : windows_) {
      list.push_back({handle, window.pid, window.class_name});
    }
    return list;
  }
  std::optional<std::string> ReadTitle(WindowHandle window) override {
    std::lock_guard lock(mu_);
    Window* w = Answering(window);
    if (!w) return std::nullopt;
    return w->title;
  }
  int IconSide(IconKind kind) override { return kind == IconKind::kSmall ? 16 : 32; }
  bool SetTitle(WindowHandle window, std::string_view text) override {
    std::lock_guard lock(mu_);
    Window* w = Answering(window);
    if (!w) return false;
    w->title = text;
    return true;
  }
  std::optional<IconHandle> GetIcon(WindowHandle window, IconKind kind) override {
    std::lock_guard lock(mu_);
    Window* w = Answering(window);
    if (!w) return std::nullopt;
    return w->icons[static_cast<int>(kind)];
  }
  bool SetIcon(WindowHandle window, IconKind kind, IconHandle icon) override {
    std::lock_guard lock(mu_);
    Window* w = Answering(window);
    if (!w || (kind == IconKind::kBig && w->refuses_big_icon)) return false;
    w->icons[static_cast<int>(kind)] = icon;
    return true;
  }
  IconHandle CreateIcon(std::span<const std::uint8_t> image, int side) override {
    std::lock_guard lock(mu_);
    // The image must be the one made for this side: its DIB header carries the width.
    if (image.size() < 8 || image[4] != side) return 0;
    // Only accepted images are recorded, so CreatedSides has one entry per icon made.
    created_sides_.push_back(side);
    const IconHandle icon = next_icon_++;
    live_icons_.insert(icon);
    return icon;
  }
  void DestroyIcon(IconHandle icon) override {
    std::lock_guard lock(mu_);
    live_icons_.erase(icon);
  }

 private:
  // Every message call passes through here and is recorded, even one to a closed or hung window;
  // the caller holds mu_.
  Window* Answering(WindowHandle window) {
    messaged_.push_back(window);
    auto it = windows_.find(window);
    if (it == windows_.end() || it->second.hung) return nullptr;
    return &it->second;
  }

  std::mutex mu_;
  std::map<WindowHandle, Window> windows_;
  std::vector<WindowHandle> messaged_;
  std::set<IconHandle> live_icons_;
  std::vector<int> created_sides_;
  WindowHandle next_handle_ = 0x100;
  IconHandle next_icon_ = 0x7000;
};

// Runs one branding on a worker over a manual clock. Between steps the worker is always parked
// in its wait, so the test reads and changes the fake windows without racing it.
class BrandingRun {
 public:
  // The default test icon holds images 16, 32 and 48 wide; the source lambda returns a copy of it
  // at each call.
  explicit BrandingRun(std::vector<std::uint8_t> icon = testkit::TestIcon({16, 32, 48}))
      : windows_(std::make_shared<FakeWindows>()),
        branding_(windows_, log_.Log(), &timers_, [icon] { return icon; }) {}
  ~BrandingRun() { Stop(); }

  void Start() {
    worker_ = std::thread([this] { branding_.RunAsync(kGamePid, cancel_.Token()); });
    // Returns once the worker is parked in its first search wait.
    ASSERT_TRUE(timers_.WaitForPending(1));
  }
  // For a run that ends by itself without waiting.
  void RunToEnd() { branding_.RunAsync(kGamePid, cancel_.Token()); }
  // Lets `step` pass, then waits until the worker waits again.
  void Pass(Duration step) {
    // Advancing fires the pending wait; WaitForPending(1) then returns once the worker has done
    // its step and parked again. A step that ends the run leaves nothing pending and fails this
    // assert.
    clock_.Advance(step);
    ASSERT_TRUE(timers_.WaitForPending(1));
  }
  void PassTimes(int count, Duration step) {
    for (int i = 0; i < count; ++i) Pass(step);
  }
  void Stop() {
    // Cancelling wakes the parked Sleep; RunAsync then flushes the notes and destroys the icons
    // before the join returns.
    cancel_.Cancel();
    if (worker_.joinable()) worker_.join();
  }
  FakeWindows& Windows() { return *windows_; }
  std::vector<std::string> Log() const { return log_.Texts("branding"); }

 private:
  // Declared before timers_ and branding_, which use it, so it is built first and destroyed last.
  ManualClock clock_;
  TimerService timers_{clock_};
  testkit::LogCapture log_;
  std::shared_ptr<FakeWindows> windows_;
  GameBranding branding_;
  CancelSource cancel_;
  std::thread worker_;
};

TEST(GameBrandingTest, DefaultsAreHalfASecondAMinuteTwoSecondsAndAMinute) {
  const BrandingTimes times;
  EXPECT_EQ(times.poll_every, milliseconds(500));
  EXPECT_EQ(times.poll_for, seconds(60));
  EXPECT_EQ(times.keep_every, seconds(2));
  EXPECT_EQ(times.notes_every, seconds(60));
}

TEST(GameBrandingTest, FindTakesOnlyTheGamesOwnViewportWindow) {
  const std::string viewport(kGameWindowClass);
  // Only 5 and 6 match in both pid and class: 3 has a suffix and 4 differs in case. Of the two,
  // the first, 5, wins.
  const std::vector<GameWindow> windows = {
      {1, kGamePid, "SplashWindow"}, {2, kGamePid + 1, viewport},
      {3, kGamePid, viewport + "X"}, {4, kGamePid, "l2unrealwwindowsviewportwindow"},
      {5, kGamePid, viewport},       {6, kGamePid, viewport},
  };
  EXPECT_EQ(GameBranding::Find(windows, kGamePid), 5u);
  EXPECT_EQ(GameBranding::Find(windows, kGamePid + 1), 2u);
  EXPECT_EQ(GameBranding::Find(windows, 7), 0u);
  EXPECT_EQ(GameBranding::Find({}, kGamePid), 0u);
}

TEST(GameBrandingTest, ImageIsTheSmallestAtLeastAsWideElseTheWidest) {
  const auto icon = testkit::TestIcon({16, 32, 48});
  const auto wide = testkit::TestIcon({48, 256, 32});
  const struct {
    const std::vector<std::uint8_t>& file;
    int side;
    int width;
  } cases[] = {{icon, 16, 16}, {icon, 32, 32},  {icon, 40, 48},   {icon, 64, 48},
               {icon, 1, 16},  {wide, 64, 256}, {wide, 300, 256}, {wide, 33, 48}};
  for (const auto& c : cases) {
    EXPECT_EQ(GameBranding::Image(c.file, c.side), testkit::TestIconImage(c.width, 0xFF2060C0))
        << "side " << c.side;
  }
  EXPECT_EQ(GameBranding::Count(wide), 3u);
  // Equal widths: the first one.
  const auto twins = testkit::TestIcon({32, 32});
  std::vector<std::uint8_t> second_differs = twins;
  second_differs.back() = 0xAA;
  // The file's last byte is changed, yet the result equals an unchanged 32-wide image, as the
  // first entry is chosen.
  EXPECT_EQ(GameBranding::Image(second_differs, 32), testkit::TestIconImage(32, 0xFF2060C0));
}

TEST(GameBrandingTest, BadIconFilesAreRefusedWithTheirReason) {
  const auto good = testkit::TestIcon({16});
  // The file with the 32-bit little-endian `value` written at `at`, `width` bytes of it.
  const auto with = [&](std::size_t at, std::uint32_t value, int width = 1) {
    auto bytes = good;
    for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return bytes;
  };
  auto short_file = good;
  // 21 bytes, one short of the 6 + 16 that a single directory entry needs.
  short_file.resize(6 + 15);
  auto past_end = good;
  past_end.pop_back();
  const std::size_t size_at = 6 + 8;
  const std::size_t offset_at = 6 + 12;
  const struct {
    std::vector<std::uint8_t> bytes;
    const char* message;
  } cases[] = {
      {{0, 0, 1, 0, 1}, "not an icon file"},
      {with(0, 1), "not an icon file"},
      {with(2, 2), "not an icon file"},
      {with(4, 0), "an icon file with no images, or cut short"},
      {with(4, 0xFFFF, 2), "an icon file with no images, or cut short"},
      {short_file, "an icon file with no images, or cut short"},
      {past_end, "an icon image lies outside the file"},
      {with(size_at, 0, 4), "an icon image lies outside the file"},
      {with(offset_at, 21, 4), "an icon image lies outside the file"},  // inside the directory
      {with(offset_at, 0xFFFFFFF0, 4), "an icon image lies outside the file"},  // no wrap-around
  };
  // Each case trips one check: under 6 bytes, reserved not 0, type not 1, no images, 65535 entries
  // that cannot fit, a cut directory, an image ending past the file, size 0, an offset inside the
  // directory (21 < 22), and an offset that passes 32 bits once the size is added.
  for (const auto& c : cases) {
    try {
      GameBranding::Image(c.bytes, 16);
      ADD_FAILURE() << "no failure for: " << c.message;
    } catch (const FormatException& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST(GameBrandingTest, LateWindowIsBrandedAtTheNextSearchAndOnlyIt) {
  BrandingRun run;
  FakeWindows& windows = run.Windows();
  const WindowHandle splash = windows.Open(kGamePid, "SplashWindow");
  const WindowHandle foreign = windows.Open(kGamePid + 1, std::string(kGameWindowClass));
  run.Start();
  // No viewport yet, so nothing is messaged and no icon is made.
  run.PassTimes(20, milliseconds(500));  // 10 seconds without the viewport
  EXPECT_THAT(windows.Messaged(), IsEmpty());
  EXPECT_THAT(windows.CreatedSides(), IsEmpty());

  const WindowHandle game = windows.Open(kGamePid, std::string(kGameWindowClass));
  // This one pass finds the viewport, creates both icons and sets all three, then parks in Keep's
  // first 2 s wait.
  run.Pass(milliseconds(500));
  const FakeWindows::Window branded = windows.Get(game);
  EXPECT_EQ(branded.title, kBrandTitle);
  EXPECT_THAT(windows.CreatedSides(), ElementsAre(16, 32));
  const std::set<IconHandle> icons = windows.LiveIcons();
  EXPECT_EQ(icons, (std::set<IconHandle>{branded.icons[0], branded.icons[1]}));
  EXPECT_NE(branded.icons[0], branded.icons[1]);

  run.PassTimes(5, seconds(2));  // keeping, with nothing to do
  EXPECT_EQ(windows.Get(splash).title, "Game");
  EXPECT_EQ(windows.Get(foreign).title, "Game");
  // Keep reads only the game window; the splash and the foreign viewport never get a message.
  for (WindowHandle messaged : windows.Messaged()) EXPECT_EQ(messaged, game);

  run.Stop();
  // Stop destroys both icons while they are still set on the window, and sends the window no
  // message.
  const std::size_t sent = windows.Messaged().size();
  EXPECT_THAT(windows.LiveIcons(), IsEmpty());
  EXPECT_EQ(windows.Messaged().size(), sent);
  // The keep passes found nothing to set, so no note was written.
  EXPECT_THAT(run.Log(), ElementsAre("title and icon set"));
}

TEST(GameBrandingTest, NoWindowWithinAMinuteEndsTheRun) {
  ManualClock clock;
  TimerService timers(clock);
  testkit::LogCapture log;
  auto windows = std::make_shared<FakeWindows>();
  windows->Open(kGamePid, "SplashWindow");
  GameBranding branding(windows, log.Log(), &timers, [] { return testkit::TestIcon({16, 32}); });
  std::atomic<bool> ended = false;
  std::thread worker([&] {
    branding.RunAsync(kGamePid, CancelToken::None());
    ended = true;
  });
  // 120 waits of half a second reach the minute.
  for (int i = 0; i < 120; ++i) {
    ASSERT_TRUE(timers.WaitForPending(1));
    clock.Advance(milliseconds(500));
  }
  // Search checks the time after each poll: after the 120th advance 60 s have passed, so it logs
  // and returns without another wait.
  worker.join();
  EXPECT_TRUE(ended);
  EXPECT_THAT(log.Texts("branding"), ElementsAre("no game window after 60 s"));
  // No window was found, so the icon file is never read and no icon is made.
  EXPECT_THAT(windows->CreatedSides(), IsEmpty());
}

TEST(GameBrandingTest, ReportsWhatCouldNotBeSetAfterAMinuteAndKeepsTheRest) {
  BrandingRun run;
  FakeWindows& windows = run.Windows();
  const WindowHandle game = windows.Open(kGamePid, std::string(kGameWindowClass));
  windows.Edit(game, [](auto& w) { w.refuses_big_icon = true; });
  run.Start();
  // The big icon is refused at every poll; 119 passes reach 59.5 s, short of poll_for, so nothing
  // is logged yet.
  run.PassTimes(119, milliseconds(500));
  EXPECT_THAT(run.Log(), IsEmpty());
  // At 60 s the big icon fails once more; the report is written and Keep begins.
  run.Pass(milliseconds(500));
  EXPECT_THAT(run.Log(), ElementsAre("not all set: title set, small icon set, big icon not set"));
  // Keeping goes on: a title the game puts back is set again.
  windows.Edit(game, [](auto& w) {
    w.title = "Game";
    w.refuses_big_icon = false;
  });
  // Keep sees the same window, reads a foreign title and the old big icon 902, and sets both.
  run.Pass(seconds(2));
  EXPECT_EQ(windows.Get(game).title, kBrandTitle);
  EXPECT_NE(windows.Get(game).icons[1], 902u);
}

TEST(GameBrandingTest, RepeatedChangesAreCountedAndWrittenAtMostOnceAMinute) {
  BrandingRun run;
  FakeWindows& windows = run.Windows();
  const WindowHandle game = windows.Open(kGamePid, std::string(kGameWindowClass));
  run.Start();
  run.Pass(seconds(2));  // branded at once; now keeping
  const auto reset_title = [&] { windows.Edit(game, [](auto& w) { w.title = "Game"; }); };

  for (int i = 0; i < 5; ++i) {  // every 2 s: 5 changes in 10 s
    // The first title set again, at 4 s, is written with count 1; those at 6 to 12 s are only
    // counted within the minute.
    reset_title();
    run.Pass(seconds(2));
    EXPECT_EQ(windows.Get(game).title, kBrandTitle);
  }
  // A changed small icon is a text of its own, so its first time is written at once.
  windows.Edit(game, [](auto& w) { w.icons[0] = 777; });
  run.Pass(seconds(2));
  EXPECT_NE(windows.Get(game).icons[0], 777u);
  run.PassTimes(26, seconds(2));  // past a minute since the first note
  reset_title();
  // At 68 s, 64 s after the title note was written, the sixth change is written; the seventh, at
  // 70 s, is held back.
  run.Pass(seconds(2));
  reset_title();
  run.Pass(seconds(2));
  // Flush writes the title's unwritten seventh count; the icon text, written at its only time, is
  // skipped.
  run.Stop();
  EXPECT_THAT(run.Log(), ElementsAre("title and icon set",
                                     "set again: the game had changed its title (1 time so far)",
                                     "set again: the game had changed its icon (1 time so far)",
                                     "set again: the game had changed its title (6 times so far)",
                                     "set again: the game had changed its title: 7 times in all"));
}

TEST(GameBrandingTest, ANewWindowIsBrandedAgainAndAHungOneIsNoted) {
  BrandingRun run;
  FakeWindows& windows = run.Windows();
  const WindowHandle first = windows.Open(kGamePid, std::string(kGameWindowClass));
  run.Start();
  run.Pass(seconds(2));
  const IconHandle small = windows.Get(first).icons[0];

  windows.Close(first);
  run.PassTimes(3, seconds(2));  // gone once, not again while it stays gone
  const WindowHandle second = windows.Open(kGamePid, std::string(kGameWindowClass));
  // The new handle is fresh: it is set without reading, with the icons made at the first search.
  run.Pass(seconds(2));
  EXPECT_EQ(windows.Get(second).title, kBrandTitle);
  EXPECT_EQ(windows.Get(second).icons[0], small);  // the run's icons, made once

  windows.Edit(second, [](auto& w) { w.hung = true; });
  // At 12 s the hung window fails its reads but is still listed, so it did not answer; the repeat
  // at 14 s is only counted.
  run.PassTimes(2, seconds(2));
  windows.Edit(second, [](auto& w) {
    w.hung = false;
    w.title = "Game";
  });
  // Answering again and showing the game's title, the window gets the brand set back.
  run.Pass(seconds(2));
  EXPECT_EQ(windows.Get(second).title, kBrandTitle);
  run.Stop();
  // Flush adds only the unanswered count, the one text said again since its writing.
  EXPECT_THAT(run.Log(),
              ElementsAre("title and icon set", "the game window is gone (1 time so far)",
                          "set again: a new game window (1 time so far)",
                          "the game window did not answer (1 time so far)",
                          "set again: the game had changed its title (1 time so far)",
                          "the game window did not answer: 2 times in all"));
  // Every icon of the run was destroyed at its end.
  EXPECT_THAT(windows.LiveIcons(), IsEmpty());
}

TEST(GameBrandingTest, ABadIconFileFailsTheRunBeforeTheTitleIsSet) {
  // Type 2 in the header makes Count refuse the file once the window is found, so RunAsync ends
  // without ever waiting.
  BrandingRun run(std::vector<std::uint8_t>{0, 0, 2, 0, 1, 0});
  const WindowHandle game = run.Windows().Open(kGamePid, std::string(kGameWindowClass));
  run.RunToEnd();
  EXPECT_EQ(run.Windows().Get(game).title, "Game");
  EXPECT_THAT(run.Log(), ElementsAre("failed: FormatException: not an icon file"));
}

// The width an ICO image says it has: a bitmap header's, or a PNG stream's.
std::uint32_t WidthOf(const std::vector<std::uint8_t>& image) {
  // A PNG stream (0x89 then 'P') carries its width big-endian at bytes 16 to 19, in its IHDR
  // chunk; otherwise the bitmap header holds the width little-endian at bytes 4 to 7.
  if (image.size() >= 24 && image[0] == 0x89 && image[1] == 'P') {
    return std::uint32_t{image[16]} << 24 | std::uint32_t{image[17]} << 16 |
           std::uint32_t{image[18]} << 8 | image[19];
  }
  if (image.size() < 8) return 0;
  return image[4] | std::uint32_t{image[5]} << 8 | std::uint32_t{image[6]} << 16 |
         std::uint32_t{image[7]} << 24;
}

TEST(GameBrandingTest, IconFileIsTheCarriedBrandIconInSixSizes) {
  const std::vector<std::uint8_t> icon = GameBranding::IconFile();
  ASSERT_EQ(GameBranding::Count(icon), 6u);
  for (int side : {16, 24, 32, 48, 64, 256}) {
    // Each side asked for has an image of exactly that width, so Image returns it rather than a
    // wider one.
    EXPECT_EQ(WidthOf(GameBranding::Image(icon, side)), static_cast<std::uint32_t>(side));
  }
}

TEST(GameBrandingTest, NoGameBrandingEndsAtOnce) {
  NoGameBranding none;
  CancelSource never;
  // Returns at once without using the token.
  none.RunAsync(kGamePid, never.Token());
}

}  // namespace
}  // namespace kova::game
