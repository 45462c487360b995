// What the main window's own code needs from the view model beyond its bound members: the
// window-host hook-up, the phase for the closing rules, the first update check, the folder
// hand-over, notices and the log. The view model's adapter implements it; tests use a double.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "core/window_host.h"
#include "texts/sentence.h"

namespace kova::ui {

class WindowModel {
 public:
  using HandleProvider = std::function<std::uintptr_t()>;

  virtual ~WindowModel() = default;
  // The model keeps the window as its host and asks `handle` for the native window (0: none).
  virtual void Attach(core::IWindowHost* host, HandleProvider handle) = 0;
  // The phase is Playing.
  virtual bool Playing() const = 0;
  // The game ended quietly and the launcher is to end with it.
  virtual bool ExitWithGame() const = 0;
  // Starts the first update check (simple, pre-install download allowed); it runs on by itself.
  virtual void StartFirstCheck() = 0;
  // Cancels all work and closes a running game session.
  virtual void Close() = 0;
  virtual void WaitForSelfUpdate(std::chrono::milliseconds wait) = 0;
  // Hands over a folder the player picked; the model checks it and reports its own problems.
  virtual void SetClientFolder(const std::filesystem::path& folder) = 0;
  virtual void AddNotice(texts::Sentence notice) = 0;
  virtual void Log(std::string_view category, std::string_view text) = 0;
  // The brand icon's ICO bytes; throws when there is none.
  virtual std::vector<std::uint8_t> BrandIcon() = 0;
};

}  // namespace kova::ui
