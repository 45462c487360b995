// Two-way bindings: the widget shows the member and writes each change the player makes back to
// it through the binding source.
#pragma once

#include <string>

#include "ui/widgets/binder.h"

class QComboBox;
class QLineEdit;
class QListWidget;

namespace kova::ui {

// Each keystroke (or paste) sets the member; a change of the member shows in the box.
void BindLineEdit(Binder& binder, QLineEdit& edit, std::string member);
// The items follow "Languages" (codes) and the current item "SelectedLanguage"; choosing an item
// sets "SelectedLanguage".
void BindLanguageChoice(Binder& binder, QComboBox& box);
void BindLanguageChoice(Binder& binder, QListWidget& list);

}  // namespace kova::ui
