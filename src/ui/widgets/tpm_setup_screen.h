// The one-time TPM setup question ("TpmSetup"): takes the main panel's place while the view
// model's TpmSetupVisible is true. While it shows, Enter anywhere in its window answers Continue
// and Escape answers Not now (each only while its button is visible and enabled); while it does
// not show, neither key reaches its buttons.
#pragma once

#include <QFrame>

#include "ui/widgets/binder.h"

class QPushButton;

namespace kova::ui {

class TpmSetupScreen : public QFrame {
  Q_OBJECT

 public:
  static constexpr int kMaxWidth = 560;
  explicit TpmSetupScreen(Binder& binder, QWidget* parent = nullptr);
  ~TpmSetupScreen() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPushButton* continue_;
  QPushButton* back_;
};

}  // namespace kova::ui
