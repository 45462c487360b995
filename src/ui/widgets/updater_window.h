// The small window shown while the launcher looks for, downloads and starts a newer version of
// itself. One language, fixed when it opens; closed by the application when that step ends.
#pragma once

#include <QFrame>
#include <QWidget>
#include <cstdint>
#include <string>

#include "base/cancel.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace kova::texts {
struct Texts;
}

namespace kova::ui {

// Stages of the start-time self-update as the window shows them.
enum class UpdaterStage : int { kAsking = 0, kDownloading = 1, kApplying = 2, kWaiting = 3 };

class UpdaterWindow : public QWidget {
  Q_OBJECT

 public:
  explicit UpdaterWindow(const texts::Texts& texts, QWidget* parent = nullptr);

  // The progress callback; any thread. Off the UI thread it posts a copy to the UI thread.
  void Report(int stage, std::int64_t bytes_done, std::int64_t bytes_total);
  // Shows one report; UI thread only. Never goes back from applying or waiting to asking or
  // downloading, nor to a lower percentage or byte count.
  void Apply(int stage, std::int64_t bytes_done, std::int64_t bytes_total);

  // Cancelled by the player's close (the close button, or the platform's close) except while
  // the new version is being applied; the window itself stays open.
  CancelSource& Cancellation() { return cancellation_; }
  // Lets the application's own close through.
  void SetAllowClose(bool allow) { allow_close_ = allow; }
  bool AllowClose() const { return allow_close_; }

  // One line for the log: title="..." status="...".
  std::string Shows() const;

 signals:
  // Emitted once, at the first show.
  void Opened();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void PlayerClose();

  const texts::Texts& texts_;
  CancelSource cancellation_;
  QLabel* title_;
  QLabel* status_;
  QProgressBar* progress_;
  QPushButton* close_;
  double percent_ = 0;
  std::int64_t bytes_shown_ = 0;
  int last_stage_ = 0;
  bool allow_close_ = false;
  bool opened_ = false;
};

}  // namespace kova::ui
