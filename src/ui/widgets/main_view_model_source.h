// The view model's members, commands and lists under the names the window binds, in one table
// of the binding layer.
#pragma once

namespace kova::core {
class MainViewModel;
}

namespace kova::ui {

class ObservableSource;

// Registers every bound member of `model` with `source` (made over `model`).
void AddMainViewModelMembers(ObservableSource& source, core::MainViewModel& model);

}  // namespace kova::ui
