// The main window's bottom bar: the progress display and the launcher's version on the left;
// the check buttons and the play group (the server chooser with its popup and the Play
// button) on the right.
#pragma once

#include "ui/widgets/binder.h"

namespace kova::ui {

class ChooserPopup;

struct PlayBar {
  QWidget* bar;
  ChooserPopup* popup;
};

// With no binder the bar is built without any binding; `entry` draws each chooser entry.
PlayBar BuildPlayBar(Binder* binder, const Binder::ItemTemplate& entry,
                     std::function<void(QWidget&)> entry_made);

}  // namespace kova::ui
