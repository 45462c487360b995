/*
 * Finds the game's viewport window, gives it the brand title and two icons cut from an ICO file,
 * and keeps them set while the game runs. RunAsync drives Search, which polls the top-level
 * windows every poll_every for up to poll_for and creates the icons once the first window appears.
 * Keep follows, checking every keep_every and setting back whatever the game changed. Repeated
 * happenings in Keep go through the run's BrandingNotes, which RunAsync flushes before destroying
 * the icons it owns. Count and Image check the ICO header and directory against the file size
 * before any image bytes are copied.
 */
#include "game/game_branding.h"

#include <chrono>
#include <utility>

#include "base/errors.h"
#include "base/sleep.h"
#include "base/text.h"

namespace kova::game {

namespace {

constexpr std::size_t kIconHeader = 6;
constexpr std::size_t kIconEntry = 16;

// Little-endian read of `width` bytes at `at`, e.g. bytes 0x10 0x00 give 16. There is no bounds
// check, so callers check the size first.
std::uint32_t ReadLe(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= std::uint32_t{bytes[at + i]} << (8 * i);
  return value;
}

std::string_view SetOrNot(bool set) { return set ? "set" : "not set"; }

}  // namespace

BrandingNotes::BrandingNotes(LauncherLog& log, const Clock& clock, Duration every)
    : log_(log), clock_(clock), every_(every) {}

// A text is written at its first Say, then only once every_ has passed since its last writing,
// each time with its running count. With every_ at 60 s: said at 4 s, written as 1 time; said at 6
// to 12 s, only counted; said at 68 s, written as 6 times.
void BrandingNotes::Say(std::string_view text) {
  auto it = seen_.find(text);
  if (it == seen_.end()) {
    // seen_ compares transparently (std::less<>), so the find above needs no std::string. order_
    // keeps the first-said order for Flush.
    it = seen_.emplace(std::string(text), Seen{}).first;
    order_.emplace_back(text);
  }
  Seen& seen = it->second;
  ++seen.count;
  const SteadyTime now = clock_.SteadyNow();
  if (seen.written != 0 && now - seen.written_at < every_) return;
  log_.Write(kBrandingLog, std::string(text) + " (" + Times(seen.count) + " so far)");
  seen.written = seen.count;
  seen.written_at = now;
}

// Writes only texts said since their last writing, in first-said order; a text said once was
// written at once and is skipped here.
void BrandingNotes::Flush() {
  for (const std::string& text : order_) {
    Seen& seen = seen_.find(text)->second;
    if (seen.count <= seen.written) continue;
    log_.Write(kBrandingLog, text + ": " + Times(seen.count) + " in all");
    seen.written = seen.count;
  }
}

std::string BrandingNotes::Times(std::uint32_t count) {
  // e.g. 1 gives "1 time", 7 gives "7 times", and 0 gives "0 times".
  return std::to_string(count) + (count == 1 ? " time" : " times");
}

// own_timers_ is declared before timers_, so it already exists when timers_ takes its pointer;
// with the caller's service it stays null.
GameBranding::GameBranding(std::shared_ptr<IGameWindows> windows, LauncherLog& log,
                           TimerService* timers, IconSource icon_file, BrandingTimes times)
    : windows_(std::move(windows)),
      log_(log),
      own_timers_(timers ? nullptr : std::make_unique<TimerService>()),
      timers_(timers ? timers : own_timers_.get()),
      icon_file_(std::move(icon_file)),
      times_(times) {}

WindowHandle GameBranding::Find(const std::vector<GameWindow>& windows, std::uint32_t process_id) {
  for (const GameWindow& window : windows) {
    // The class name must match exactly, case included, and the first match in list order wins.
    if (window.process_id == process_id && window.class_name == kGameWindowClass) {
      return window.handle;
    }
  }
  return 0;
}

std::size_t GameBranding::Count(std::span<const std::uint8_t> icon) {
  // The reserved word must be 0 and the type 1 (an icon); a file under the 6 header bytes is
  // refused before anything is read.
  if (icon.size() < kIconHeader || ReadLe(icon, 0, 2) != 0 || ReadLe(icon, 2, 2) != 1) {
    throw FormatException("not an icon file");
  }
  const std::size_t count = ReadLe(icon, 4, 2);
  // Each directory entry is 16 bytes after the header, so 3 images need at least 6 + 48 = 54
  // bytes.
  if (count == 0 || icon.size() < kIconHeader + kIconEntry * count) {
    throw FormatException("an icon file with no images, or cut short");
  }
  return count;
}

std::vector<std::uint8_t> GameBranding::Image(std::span<const std::uint8_t> icon, int side) {
  const std::size_t count = Count(icon);
  const auto width_of = [&](std::size_t i) {
    const std::uint32_t width = icon[kIconHeader + kIconEntry * i];
    // A width byte of 0 means 256 in the ICO format.
    return static_cast<int>(width == 0 ? 256 : width);
  };
  std::size_t best = 0;
  for (std::size_t i = 1; i < count; ++i) {
    const int width = width_of(i);
    const int best_width = width_of(best);
    const bool fits = width >= side;
    const bool best_fits = best_width >= side;
    // A fitting width beats any that does not fit, fitting widths prefer the smaller and
    // non-fitting ones the larger; strict comparisons keep the earliest of equal widths. With
    // widths 16, 32 and 48, side 40 picks 48, and side 64 also picks 48.
    if ((fits && !best_fits) || (fits && best_fits && width < best_width) ||
        (!fits && !best_fits && width > best_width)) {
      best = i;
    }
  }
  const std::size_t entry = kIconHeader + kIconEntry * best;
  // Read into 64 bits so offset + size cannot wrap; an offset inside the header or the directory
  // is refused too.
  const std::uint64_t size = ReadLe(icon, entry + 8, 4);
  const std::uint64_t offset = ReadLe(icon, entry + 12, 4);
  if (size == 0 || offset < kIconHeader + kIconEntry * count || offset + size > icon.size()) {
    throw FormatException("an icon image lies outside the file");
  }
  const auto first = icon.begin() + static_cast<std::ptrdiff_t>(offset);
  return {first, first + static_cast<std::ptrdiff_t>(size)};
}

void GameBranding::RunAsync(std::uint32_t process_id, CancelToken cancel) {
  BrandingNotes notes(log_, timers_->GetClock(), times_.notes_every);
  std::vector<IconHandle> icons;
  // OperationCancelled is the normal end and is not logged; any other exception ends the run with
  // one log line.
  try {
    Search(process_id, cancel, icons, notes);
  } catch (const OperationCancelled&) {
  } catch (const std::exception& e) {
    log_.Write(kBrandingLog, "failed: " + DescribeException(e));
  }
  notes.Flush();
  // Also when they are still set on a window of the game: the run owns them.
  for (IconHandle icon : icons) {
    // A slot is 0 where CreateIcon refused its image; errors while destroying are swallowed, since
    // RunAsync must not throw.
    if (icon == 0) continue;
    try {
      windows_->DestroyIcon(icon);
    } catch (...) {
    }
  }
}

void GameBranding::Search(std::uint32_t process_id, const CancelToken& cancel,
                          std::vector<IconHandle>& icons, BrandingNotes& notes) {
  const Clock& clock = timers_->GetClock();
  const SteadyTime start = clock.SteadyNow();
  WindowHandle current = 0;
  bool title = false;
  bool small = false;
  bool big = false;
  for (;;) {
    cancel.ThrowIfCancelled();
    const WindowHandle window = Find(windows_->TopLevel(), process_id);
    if (window != 0) {
      // Icons are made only once a game window exists, so a bad icon file fails the run only then;
      // they are reused for every later window, index 0 small and 1 big.
      if (icons.empty()) {
        const std::vector<std::uint8_t> file = icon_file_();
        for (IconKind kind : {IconKind::kSmall, IconKind::kBig}) {
          const int side = windows_->IconSide(kind);
          icons.push_back(windows_->CreateIcon(Image(file, side), side));
        }
      }
      // A different window starts the branding over, as nothing set on the old one carries over.
      if (window != current) {
        current = window;
        title = small = big = false;
      }
      if (!title) title = windows_->SetTitle(window, kBrandTitle);
      // A refused icon (0) leaves its flag false, so the search goes on until poll_for and reports
      // it as not set.
      if (!small) small = icons[0] != 0 && windows_->SetIcon(window, IconKind::kSmall, icons[0]);
      if (!big) big = icons[1] != 0 && windows_->SetIcon(window, IconKind::kBig, icons[1]);
      if (title && small && big) {
        log_.Write(kBrandingLog, "title and icon set");
        break;
      }
    }
    // Checked after the attempt, so the poll that reaches poll_for still gets its try. With no
    // window ever seen, the run ends without Keep.
    if (clock.SteadyNow() - start >= times_.poll_for) {
      if (current == 0) {
        const double seconds = std::chrono::duration<double>(times_.poll_for).count();
        log_.Write(kBrandingLog, "no game window after " + text::FormatUpTo(seconds, 3) + " s");
        return;
      }
      log_.Write(kBrandingLog, "not all set: title " + std::string(SetOrNot(title)) +
                                   ", small icon " + std::string(SetOrNot(small)) + ", big icon " +
                                   std::string(SetOrNot(big)));
      break;
    }
    Sleep(times_.poll_every, cancel, *timers_);
  }
  // current is nonzero here, so icons holds both slots.
  Keep(process_id, current, icons[0], icons[1], notes, cancel);
}

// Has no return: it ends only through an exception, such as the cancellation raised in Sleep.
void GameBranding::Keep(std::uint32_t process_id, WindowHandle kept, IconHandle small,
                        IconHandle big, BrandingNotes& notes, const CancelToken& cancel) {
  bool alive = true;
  const std::pair<IconKind, IconHandle> icons[] = {{IconKind::kSmall, small},
                                                   {IconKind::kBig, big}};
  for (;;) {
    Sleep(times_.keep_every, cancel, *timers_);
    const WindowHandle window = Find(windows_->TopLevel(), process_id);
    if (window == 0) {
      // alive makes a disappearance noted once, until a window is seen again.
      if (alive) notes.Say("the game window is gone");
      alive = false;
      continue;
    }
    alive = true;
    const bool fresh = window != kept;
    kept = window;
    bool failed = false;

    // A fresh window is set without reading it first; a known one is read and set only where it
    // differs from the brand.
    bool title_needed = fresh;
    if (!fresh) {
      const std::optional<std::string> title = windows_->ReadTitle(window);
      // An unanswered read counts as a failure and sets nothing.
      if (!title) failed = true;
      title_needed = title && *title != kBrandTitle;
    }
    bool icon_needed[2] = {false, false};
    for (int i = 0; i < 2; ++i) {
      // An icon that could not be created is never checked or set.
      if (icons[i].second == 0) continue;
      if (fresh) {
        icon_needed[i] = true;
        continue;
      }
      const std::optional<IconHandle> current = windows_->GetIcon(window, icons[i].first);
      if (!current) failed = true;
      icon_needed[i] = current && *current != icons[i].second;
    }

    const bool title_set = title_needed && windows_->SetTitle(window, kBrandTitle);
    failed = failed || (title_needed && !title_set);
    bool icon_set = false;
    for (int i = 0; i < 2; ++i) {
      if (!icon_needed[i]) continue;
      const bool set = windows_->SetIcon(window, icons[i].first, icons[i].second);
      icon_set = icon_set || set;
      failed = failed || !set;
    }

    if (fresh) {
      if (title_set || icon_set) notes.Say("set again: a new game window");
    } else {
      if (title_set) notes.Say("set again: the game had changed its title");
      if (icon_set) notes.Say("set again: the game had changed its icon");
    }
    // A failure is told apart by looking again: the same window still listed means it did not
    // answer; otherwise it is gone, and its later absence goes unnoted.
    if (failed) {
      if (Find(windows_->TopLevel(), process_id) == window) {
        notes.Say("the game window did not answer");
      } else {
        notes.Say("the game window is gone");
        alive = false;
      }
    }
  }
}

}  // namespace kova::game
