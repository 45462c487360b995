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
// The same for a box that takes a secret (a password), which never comes back from the member:
// the box is the one holder of what was typed. The member reads empty once the source has let
// go of the secret, and the box then empties, its text wiped first; any other value leaves the
// box as typed. The box's text has room enough that no edit within its length limit moves it
// to a larger block (which would free the old one unwiped); the toolkit wipes the text when the
// box goes.
void BindSecretLineEdit(Binder& binder, QLineEdit& edit, std::string member);
// The items follow "Languages" (codes) and the current item "SelectedLanguage"; choosing an item
// sets "SelectedLanguage".
void BindLanguageChoice(Binder& binder, QComboBox& box);
void BindLanguageChoice(Binder& binder, QListWidget& list);

}  // namespace kova::ui
