// The main view model as the windows' binding source: its bound members, lists and commands by
// the names the windows bind to.
#pragma once

#include "core/main_view_model.h"
#include "ui/widgets/observable_source.h"

namespace kova::ui {

// Registers every bound member, list and command of `model` with `source`.
void ExposeMainViewModel(ObservableSource& source, core::MainViewModel& model);

}  // namespace kova::ui
