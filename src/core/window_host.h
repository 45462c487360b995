// The main window as the view model sees it; the UI module implements it.
#pragma once

namespace kova::core {

class IWindowHost {
 public:
  virtual ~IWindowHost() = default;
  // Hides the window while the game runs.
  virtual void GoAway() = 0;
  // Shows the window again, restored and in front.
  virtual void ComeBack() = 0;
  virtual bool HiddenWhilePlaying() const = 0;
  // Set before a close that must really end the launcher.
  virtual void SetExitNow(bool exit_now) = 0;
  virtual void Close() = 0;
};

}  // namespace kova::core
