/*
 * Binder keeps three tables: member setters by name, language setters, and command buttons by
 * command name. Each Bind, OnLanguage or Command applies once at once and then stores the setter,
 * so a widget shows the current state before any notification. Changed reruns the setters of one
 * name, or of all of them on "" or "T", and then refreshes the commands that follow that member.
 * List rebuilds a layout's rows, each with a child Binder over its item. BreakableText lets long
 * words wrap by inserting zero-width spaces.
 */
#include "ui/widgets/binder.h"

#include <QAbstractButton>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace kova::ui {
namespace {

// Uses the view's length, so the text need not end in a null.
QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Only words of 17 UTF-16 units or more are broken; a 16-unit word stays whole.
constexpr qsizetype kLongWord = 16;
constexpr const char* kBreaks = "breaksLongWords";

bool IsPath(const QString& word) {
  return word.contains(QLatin1Char('/')) || word.contains(QLatin1Char('\\'));
}

// The mark is read on every apply, so a label marked after binding gets broken text from its next
// change on; a label that does not wrap is never touched.
QString Shown(const QLabel& label, const QString& text) {
  if (!label.wordWrap()) return text;
  const QVariant breaks = label.property(kBreaks);
  if (!breaks.isValid()) return text;
  return BreakableText(text, static_cast<WordBreaks>(breaks.toInt()));
}

}  // namespace

void BreakLongWords(QLabel& label, WordBreaks which) {
  label.setProperty(kBreaks, static_cast<int>(which));
}

// Walks alternating runs of non-space and space; the spaces are copied unchanged. A text that
// starts with a space yields an empty first word, which passes through as nothing.
QString BreakableText(const QString& text, WordBreaks which) {
  QString out;
  out.reserve(text.size());
  qsizetype start = 0;
  while (start < text.size()) {
    qsizetype end = start;
    while (end < text.size() && !text[end].isSpace()) ++end;
    const QString word = text.mid(start, end - start);
    if (word.size() > kLongWord && (which == WordBreaks::kNames || IsPath(word))) {
      for (qsizetype i = 0; i < word.size(); ++i) {
        out += word[i];
        // No break goes after a high surrogate, so a surrogate pair is never split, and none after
        // the last unit. With kPaths, "a/bcdefghijklmnopq" (18 units, has a slash) gets 17 U+200B;
        // the same word without a slash is copied as is.
        const bool pair = word[i].isHighSurrogate();
        if (i + 1 < word.size() && !pair) out += QChar(0x200B);
      }
    } else {
      out += word;
    }
    while (end < text.size() && text[end].isSpace()) out += text[end++];
    start = end;
  }
  return out;
}

Binder::Binder(BindingSource& source, QObject* parent) : QObject(parent), source_(source) {}

void Binder::Changed(std::string_view member) {
  // "T" is the language member: any language change reruns every member setter and every language
  // setter.
  const bool all = member.empty() || member == "T";
  if (all) {
    for (auto& [name, apply] : members_) apply(source_.Read(name));
    const texts::Texts& t = source_.Language();
    for (auto& apply : language_) apply(t);
  } else {
    // std::less<> lets the string_view look up the std::string keys without building a string;
    // several setters may share one name.
    auto [first, last] = members_.equal_range(member);
    for (auto it = first; it != last; ++it) it->second(source_.Read(it->first));
  }
  // A command's enabled state may also follow a member.
  for (auto& [name, binding] : commands_) {
    // With a single member, only buttons whose enabled_member is that name are refreshed;
    // CanExecute changes come through CommandChanged instead.
    if (all || binding.enabled_member == member) RefreshCommand(name, binding);
  }
}

void Binder::CommandChanged(std::string_view command) {
  auto [first, last] = commands_.equal_range(command);
  for (auto it = first; it != last; ++it) RefreshCommand(it->first, it->second);
}

void Binder::Bind(std::string member, std::function<void(const QVariant&)> apply) {
  // The member is read before it is moved into the map; swapping these two lines would read an
  // emptied name.
  apply(source_.Read(member));
  members_.emplace(std::move(member), std::move(apply));
}

void Binder::Text(QLabel& label, std::string member) {
  Bind(std::move(member),
       [&label](const QVariant& v) { label.setText(Shown(label, v.toString())); });
}

namespace {

void SetSpacedText(QLabel& label, const QString& text, int line_height) {
  // Switches to rich text and escapes the text, so "<" or "&" from the model shows literally while
  // the div carries the fixed line height.
  label.setTextFormat(Qt::RichText);
  label.setText(
      QStringLiteral("<div style=\"line-height: %1px; -qt-line-height-type: fixed\">%2</div>")
          .arg(line_height)
          .arg(text.toHtmlEscaped()));
}

}  // namespace

void Binder::Text(QLabel& label, std::string member, int line_height) {
  Bind(std::move(member), [&label, line_height](const QVariant& v) {
    SetSpacedText(label, Shown(label, v.toString()), line_height);
  });
}

void Binder::ButtonText(QAbstractButton& button, std::string member) {
  Bind(std::move(member), [&button](const QVariant& v) { button.setText(v.toString()); });
}

void Binder::Visible(QWidget& widget, std::string member, bool negate) {
  // With negate the widget shows while the member is false.
  Bind(std::move(member),
       [&widget, negate](const QVariant& v) { widget.setVisible(v.toBool() != negate); });
}

void Binder::Enabled(QWidget& widget, std::string member) {
  Bind(std::move(member), [&widget](const QVariant& v) { widget.setEnabled(v.toBool()); });
}

void Binder::OnLanguage(std::function<void(const texts::Texts&)> apply) {
  apply(source_.Language());
  language_.push_back(std::move(apply));
}

void Binder::LanguageText(QLabel& label, texts::TextKey key) {
  // key points to one string member of Texts; t.*key picks it from whichever language is current.
  OnLanguage([&label, key](const texts::Texts& t) { label.setText(Q(t.*key)); });
}

void Binder::LanguageText(QLabel& label, texts::TextKey key, int line_height) {
  OnLanguage([&label, key, line_height](const texts::Texts& t) {
    SetSpacedText(label, Q(t.*key), line_height);
  });
}

void Binder::LanguageText(QAbstractButton& button, texts::TextKey key) {
  OnLanguage([&button, key](const texts::Texts& t) { button.setText(Q(t.*key)); });
}

void Binder::LanguageTip(QWidget& widget, texts::TextKey key) {
  OnLanguage([&widget, key](const texts::Texts& t) {
    widget.setToolTip(Q(t.*key));
    widget.setAccessibleName(Q(t.*key));
  });
}

void Binder::Command(QAbstractButton& button, std::string command, std::string enabled_member) {
  CommandBinding binding{&button, std::move(enabled_member)};
  // The button gets its enabled state before any notification arrives.
  RefreshCommand(command, binding);
  // The lambda copies `command` before it is moved into commands_ at the end.
  connect(&button, &QAbstractButton::clicked, this, [this, command] {
    // The state may have moved on since the button was last enabled.
    if (source_.CanExecute(command)) source_.Execute(command);
  });
  commands_.emplace(std::move(command), binding);
}

void Binder::List(QVBoxLayout& rows, std::string member, ItemTemplate make,
                  std::function<void(QWidget&)> made) {
  // `member` is copied, not moved: the lambda needs it again on every rebuild to ask for the
  // items.
  Bind(member,
       [this, &rows, member, make = std::move(make), made = std::move(made)](const QVariant&) {
         // takeAt(0) until it returns null empties the layout; each old widget is hidden and
         // detached at once but deleted only later, and the layout item itself is freed.
         while (QLayoutItem* item = rows.takeAt(0)) {
           // Later: the change may come from a click inside the very row that goes.
           if (QWidget* old = item->widget()) {
             old->hide();
             old->setParent(nullptr);
             old->deleteLater();
           }
           delete item;
         }
         for (std::shared_ptr<BindingSource>& item : source_.Items(member)) {
           auto binder = std::make_unique<Binder>(*item);
           // owned_ keeps the item's source alive for as long as its binder lives.
           binder->owned_ = item;
           Binder* raw = binder.get();
           // The item's own notifications go straight to its binder, so a change inside one row
           // re-reads only that row.
           item->Listen([raw](std::string_view name) { raw->Changed(name); },
                        [raw](std::string_view name) { raw->CommandChanged(name); });
           QWidget* widget = make(*raw);
           // A template may return no widget; that item then gets no row.
           if (!widget) continue;
           // The widget owns the binder; the binder its source, which stops listening when it goes.
           binder.release()->setParent(widget);
           rows.addWidget(widget);
           if (made) made(*widget);
         }
       });
}

void Binder::RefreshCommand(const std::string& command, const CommandBinding& binding) {
  // A member, when given, can only narrow CanExecute; when the command cannot execute, the member
  // is not read.
  bool enabled = source_.CanExecute(command);
  if (!binding.enabled_member.empty()) {
    enabled = enabled && source_.Read(binding.enabled_member).toBool();
  }
  binding.button->setEnabled(enabled);
}

}  // namespace kova::ui
