/*
 * Builds the TPM setup question as a scrolled, centred column of wrapped labels and two buttons,
 * with every text and the screen's own visibility driven through the Binder. The constructor
 * installs an application-wide event filter, and the destructor removes it, so that Enter or
 * Escape pressed in any widget of the same window clicks Continue or the back button. The filter
 * handles key presses, shortcut overrides and fired shortcuts alike. It acts only while the screen
 * is visible and the chosen button is visible and enabled.
 */
#include "ui/widgets/tpm_setup_screen.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QShortcutEvent>
#include <QVBoxLayout>

#include "texts/texts.h"
#include "ui/widgets/window_parts.h"

namespace kova::ui {

TpmSetupScreen::TpmSetupScreen(Binder& binder, QWidget* parent)
    : QFrame(parent), continue_(new QPushButton), back_(new QPushButton) {
  using texts::Texts;
  setObjectName(QStringLiteral("TpmSetup"));
  auto* fill = new QVBoxLayout(this);
  fill->setContentsMargins(16, 16, 16, 16);
  QScrollArea* scroller = Scroller(new QScrollArea, QStringLiteral("TpmSetupScroller"));
  fill->addWidget(scroller);

  auto* panel = new QWidget;
  panel->setObjectName(QStringLiteral("TpmSetupPanel"));
  // Centred both ways; the texts take the full width up to the limit before they wrap.
  auto* rows = new QVBoxLayout(panel);
  rows->setContentsMargins(0, 0, 0, 0);
  auto* columns = new QHBoxLayout;
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("TpmSetupStack"));
  content->setMaximumWidth(kMaxWidth);
  auto* stack = new QVBoxLayout(content);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(12);
  columns->addStretch(1);
  // The weight of 1000 against the two stretches of 1 gives nearly all spare width to the content,
  // up to kMaxWidth (560 px); past that, the two stretches share what is left and so centre the
  // column.
  columns->addWidget(content, 1000);
  columns->addStretch(1);
  rows->addStretch(1);
  rows->addLayout(columns);
  rows->addStretch(1);
  scroller->setWidget(panel);

  struct Line {
    const char* name;
    const char* style;
    texts::TextKey key;
    bool centred;
  };
  const Line lines[] = {
      {"TpmSetupTitle", "font-size: 24px; font-weight: 600;", &Texts::TPM_SETUP_TITLE, true},
      {"TpmSetupWhat", "", &Texts::TPM_SETUP_WHAT, false},
      {"TpmSetupPrompt", "", &Texts::TPM_SETUP_PROMPT, false},
      // Opacity 0.8 of the text colour.
      {"TpmSetupOnce", "color: rgba(242,241,237,204);", &Texts::TPM_SETUP_ONCE, false},
  };
  for (const Line& l : lines) {
    auto* label = new QLabel;
    label->setObjectName(QString::fromLatin1(l.name));
    // An empty style string leaves the label on the application's style sheet rather than giving
    // it a sheet of its own.
    if (*l.style) label->setStyleSheet(QString::fromLatin1(l.style));
    label->setWordWrap(true);
    if (l.centred) label->setAlignment(Qt::AlignHCenter);
    stack->addWidget(label);
    binder.LanguageText(*label, l.key);
  }

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 4, 0, 0);
  buttons->setSpacing(8);
  continue_->setObjectName(QStringLiteral("TpmContinueButton"));
  SetClasses(*continue_, QStringLiteral("accent"));
  back_->setObjectName(QStringLiteral("TpmBackButton"));
  buttons->addStretch(1);
  buttons->addWidget(continue_);
  buttons->addWidget(back_);
  buttons->addStretch(1);
  stack->addLayout(buttons);

  binder.Visible(*this, "TpmSetupVisible");
  binder.LanguageText(*continue_, &Texts::TPM_SETUP_CONTINUE);
  binder.Command(*continue_, "TpmContinueCommand");
  binder.LanguageText(*back_, &Texts::TPM_SETUP_BACK);
  binder.Command(*back_, "TpmBackCommand");

  // The window's default and cancel buttons: Enter and Escape anywhere in the window.
  qApp->installEventFilter(this);
}

// Removes the application-wide filter the constructor installed, so no event reaches it once the
// screen goes.
TpmSetupScreen::~TpmSetupScreen() { qApp->removeEventFilter(this); }

bool TpmSetupScreen::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  int key = 0;
  QWidget* where = nullptr;
  // KeyPress and ShortcutOverride both carry a QKeyEvent; the override comes first, before any
  // shortcut on that key is matched.
  if (type == QEvent::KeyPress || type == QEvent::ShortcutOverride) {
    where = qobject_cast<QWidget*>(watched);
    key = static_cast<QKeyEvent*>(event)->key();
  } else if (type == QEvent::Shortcut) {
    // A window shortcut on the same key (Escape closes dialogs) that went off without a focus
    // widget to ask first.
    auto* shortcut = qobject_cast<QShortcut*>(watched);
    if (shortcut == nullptr) return false;
    where = qobject_cast<QWidget*>(shortcut->parent());
    const QKeySequence keys = static_cast<QShortcutEvent*>(event)->key();
    // Only a single-key sequence can be Enter or Escape; a chord of several keys is let through.
    if (keys.count() != 1) return false;
    key = keys[0].key();
  } else {
    return false;
  }
  // Keys in another window, such as a dialog over this one, and keys while the screen is hidden
  // pass on untouched.
  if (where == nullptr || where->window() != window() || !isVisible()) return false;
  QPushButton* button = nullptr;
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      button = continue_;
      break;
    case Qt::Key_Escape:
      button = back_;
      break;
    default:
      return false;
  }
  // A hidden or disabled button lets the key go on to other handlers, as if the screen were not
  // there.
  if (!button->isVisible() || !button->isEnabled()) return false;
  // Taking the override keeps the window's own shortcuts from the key; the press answers.
  event->accept();
  // On the override only the acceptance counts; the click waits for the KeyPress that follows, so
  // one press clicks once.
  if (type != QEvent::ShortcutOverride) button->click();
  return true;
}

}  // namespace kova::ui
