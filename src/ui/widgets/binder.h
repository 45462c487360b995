// The generic binding layer between the plain C++ view model and the widgets: a widget setter is
// bound to a member by its name, and each change notification of that name re-reads the member
// and sets the widget again; a button is bound to a command by name (enabled from CanExecute, a
// click runs Execute); a text of the current language is bound by its key and re-rendered when
// the language ("T") changes.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/observable.h"
#include "texts/texts.h"

class QAbstractButton;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace kova::ui {

// Which long words (over 16 characters) of a wrapping text may break anywhere, so that the
// text never runs past its widget: every one (a text that shows a player's alias or login), or
// only paths (a message that names a file or a folder); other words break only between them.
enum class WordBreaks { kNames, kPaths };
// `text` with a chance to break after every character of each such word.
QString BreakableText(const QString& text, WordBreaks which);
// Marks a wrapping label so that the texts bound to it get BreakableText.
void BreakLongWords(QLabel& label, WordBreaks which);

// What the binder reads from: members and commands by name, and the current language. The view
// model's adapter implements it; tests use a table.
class BindingSource {
 public:
  // Called on the UI thread with the member's or the command's name.
  using Notify = std::function<void(std::string_view)>;

  virtual ~BindingSource() = default;
  virtual QVariant Read(std::string_view member) const = 0;
  virtual bool CanExecute(std::string_view command) const = 0;
  virtual void Execute(std::string_view command) = 0;
  virtual const texts::Texts& Language() const = 0;
  // The items of a list member, each a source of its own (an account row, a chooser entry);
  // none for any other member.
  virtual std::vector<std::shared_ptr<BindingSource>> Items(std::string_view list) const {
    return {};
  }
  // Where the source's own change notifications go (an item's, while its widget lives).
  virtual void Listen(Notify member_changed, Notify command_changed) {}
  // The view object behind an item's source (an AccountRow, a ChooserEntry), for a template
  // that binds it itself; none for a plain source.
  virtual std::shared_ptr<core::Observable> Object() const { return nullptr; }
  // A two-way binding's change from the widget (typing, choosing); a source without writable
  // members ignores it.
  virtual void Write(std::string_view member, const QVariant& value) {
    (void)member;
    (void)value;
  }
};

class Binder : public QObject {
  Q_OBJECT

 public:
  explicit Binder(BindingSource& source, QObject* parent = nullptr);

  // The source's change notification for `member` (UI thread). An empty name, or "T", means
  // every binding reads again (a change of language re-renders every text).
  void Changed(std::string_view member);
  // The command's CanExecute may have changed.
  void CommandChanged(std::string_view command);

  // Calls `apply` with the member's value now and after each change of it.
  void Bind(std::string member, std::function<void(const QVariant&)> apply);
  void Text(QLabel& label, std::string member);
  // As Text, with lines exactly `line_height` px apart (a label has no line height of its own;
  // its rich text has one).
  void Text(QLabel& label, std::string member, int line_height);
  void ButtonText(QAbstractButton& button, std::string member);
  // Visible when the member is true (or false, with `negate`).
  void Visible(QWidget& widget, std::string member, bool negate = false);
  void Enabled(QWidget& widget, std::string member);
  // A text of the current language, by its key.
  void LanguageText(QLabel& label, texts::TextKey key);
  void LanguageText(QLabel& label, texts::TextKey key, int line_height);
  void LanguageText(QAbstractButton& button, texts::TextKey key);
  // The tooltip and the accessible name, from a text of the current language.
  void LanguageTip(QWidget& widget, texts::TextKey key);
  // Runs `apply` now and after every change of language.
  void OnLanguage(std::function<void(const texts::Texts&)> apply);
  // The button is enabled while the command can execute (and the `enabled_member`, when given,
  // is true); a click executes it.
  void Command(QAbstractButton& button, std::string command, std::string enabled_member = {});

  // An item's widget, made by a template with a binder over the item; the binder lives as long
  // as the widget.
  using ItemTemplate = std::function<QWidget*(Binder& item)>;
  // The list member's items, one widget each in `rows`, made again after each change of it.
  // `made` sees each new widget.
  void List(QVBoxLayout& rows, std::string member, ItemTemplate make,
            std::function<void(QWidget&)> made = {});

  BindingSource& Source() { return source_; }

 private:
  struct CommandBinding {
    QAbstractButton* button;
    std::string enabled_member;
  };
  void RefreshCommand(const std::string& command, const CommandBinding& binding);

  BindingSource& source_;
  // An item's binder keeps its source alive.
  std::shared_ptr<BindingSource> owned_;
  std::multimap<std::string, std::function<void(const QVariant&)>, std::less<>> members_;
  std::vector<std::function<void(const texts::Texts&)>> language_;
  std::multimap<std::string, CommandBinding, std::less<>> commands_;
};

}  // namespace kova::ui
