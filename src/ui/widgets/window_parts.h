// Small builders shared by the windows.
#pragma once

#include <QString>
#include <string_view>

class QPushButton;
class QWidget;

namespace kova::ui {

// A quiet button holding one icon (16 x 16, stroke 1.7) that follows the button's colours.
QPushButton* MakeIconButton(const QString& name, std::string_view shape, const QString& classes,
                            QWidget* parent = nullptr);
// Sets the style classes of a widget and lets the style sheet see the change.
void SetClasses(QWidget& widget, const QString& classes);

}  // namespace kova::ui
