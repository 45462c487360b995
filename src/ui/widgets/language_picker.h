// The first-run language picker ("LanguagePicker"): takes the main panel's place while the view
// model's LanguagePickerVisible is true.
#pragma once

#include <QFrame>

#include "ui/widgets/binder.h"

class QListWidget;

namespace kova::ui {

class LanguagePicker : public QFrame {
  Q_OBJECT

 public:
  static constexpr int kWidth = 420;
  explicit LanguagePicker(Binder& binder, QWidget* parent = nullptr);
};

}  // namespace kova::ui
