// The main window's accounts panel: the heading with the count, the saved accounts (one row
// each, drawn by the account row template), the empty-list text and the add button.
#pragma once

#include "ui/widgets/binder.h"

class QFrame;

namespace kova::ui {

// With no binder the panel is built without any binding.
QFrame* BuildAccountsPanel(Binder* binder, const Binder::ItemTemplate& row);

}  // namespace kova::ui
