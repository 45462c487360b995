// The server and world chooser's popup: a list that opens over the window above its toggle
// button. The toggle's checked state and the popup's open state follow each other; a click
// outside the popup closes it.
#pragma once

#include <QFrame>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace kova::ui {

class ChooserPopup : public QFrame {
  Q_OBJECT

 public:
  // The popup belongs to `toggle`'s window and opens against it.
  explicit ChooserPopup(QAbstractButton& toggle, QWidget* parent);

  // Where the entries go.
  QVBoxLayout& Entries() { return *entries_; }
  QLabel& Heading() { return *heading_; }
  // The place the popup opens at: its bottom edge 6 above the toggle's top edge, left edges
  // aligned (global coordinates).
  QPoint Placement() const;

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  void Open();

  QAbstractButton& toggle_;
  QVBoxLayout* entries_;
  QLabel* heading_;
};

}  // namespace kova::ui
