// The launcher's main window: one fixed-size borderless window whose element tree (the frame,
// the top bar and the main panel) is built once and then changes only through its bindings to
// the view model.
#pragma once

#include <QWidget>
#include <memory>

#include "ui/widgets/binder.h"

namespace kova::ui {

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 1120;
  static constexpr int kHeight = 680;

  // With no source the tree is built without any binding.
  explicit MainWindow(BindingSource* source, QWidget* parent = nullptr);
  ~MainWindow() override;

  // The source's change notification by member name (UI thread); "" or "T" reads everything
  // again and puts the new language's display font in place.
  void Changed(std::string_view member);
  void CommandChanged(std::string_view command);

  // The family the elements that follow the display font use now.
  QString DisplayFontFamily() const { return display_family_; }

 signals:
  // Emitted once, at the first show.
  void Opened();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* BuildTopBar();
  QWidget* BuildMainPanel();
  QWidget* BuildHero();
  QWidget* BuildTiles();
  void SetDisplayFont(const texts::Texts& texts);
  void OnDragPressed();

  std::unique_ptr<Binder> binder_;
  QString display_family_;
  bool opened_ = false;
};

}  // namespace kova::ui
