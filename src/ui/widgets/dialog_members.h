// The members and commands of the main view model that the dialogs, the language picker and the
// TPM setup screen bind, listed on the window's binding source. Languages travel as their codes
// ("en"): Languages is the list of codes and SelectedLanguage the chosen one.
#pragma once

#include "ui/widgets/observable_source.h"
#include "ui/widgets/view_model_include.h"

namespace kova::ui {

void AddDialogMembers(ObservableSource& source, core::MainViewModel& model);

}  // namespace kova::ui
