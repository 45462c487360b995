#include "ui/widgets/two_way.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalBlocker>

#include "base/secret_bytes.h"
#include "ui/widgets/item_templates.h"

namespace kova::ui {
namespace {

const texts::Texts* LanguageOf(const QString& code) {
  return texts::Texts::ForCode(code.toStdString());
}

// Each change the player makes to the box's text sets the member.
void WriteEdits(Binder& binder, QLineEdit& edit, std::string member) {
  QObject::connect(&edit, &QLineEdit::textEdited, &binder,
                   [&binder, member](const QString& text) { binder.Source().Write(member, text); });
}

// Overwrites with zeros the block in which the box holds its text, before the box lets it go.
void WipeText(QLineEdit& edit) {
  // A copy shares the box's own block. All of it is wiped: the edits before may have left parts
  // of the text before and after the part in use.
  const QString held = edit.text();
  const QString::DataPointer& block = held.data_ptr();
  if (!block.isMutable()) return;  // no block of its own (an empty text)
  auto* start = const_cast<char16_t*>(block.data()) - block.freeSpaceAtBegin();
  SecureWipe(start, static_cast<std::size_t>(block.constAllocatedCapacity()) * sizeof(char16_t));
}

}  // namespace

void BindLineEdit(Binder& binder, QLineEdit& edit, std::string member) {
  binder.Bind(member, [&edit](const QVariant& v) {
    // Only a change from elsewhere is set, so that the cursor stays where the player types.
    const QString text = v.toString();
    if (edit.text() != text) edit.setText(text);
  });
  WriteEdits(binder, edit, std::move(member));
}

void BindSecretLineEdit(Binder& binder, QLineEdit& edit, std::string member) {
  binder.Bind(member, [&edit](const QVariant& v) {
    if (!v.isValid() || !v.toString().isEmpty()) return;
    // Qt moves a text within its block rather than to a new one only while the text fills at
    // most a third of it (when it grows at its start) or two thirds (at its end).
    const qsizetype room = 3 * static_cast<qsizetype>(edit.maxLength());
    WipeText(edit);  // also what a text emptied by hand left in the block
    if (edit.text().isEmpty() && edit.text().capacity() >= room) return;
    QString empty;
    empty.reserve(room);
    edit.setText(empty);  // the box takes this block as its own (the copy here goes)
  });
  WriteEdits(binder, edit, std::move(member));
}

void BindLanguageChoice(Binder& binder, QComboBox& box) {
  binder.Bind("Languages", [&box](const QVariant& v) {
    const QStringList codes = v.toStringList();
    QStringList shown;
    for (int i = 0; i < box.count(); ++i) shown << box.itemData(i).toString();
    if (shown == codes) return;
    QSignalBlocker quiet(&box);
    box.clear();
    for (const QString& code : codes) {
      if (const texts::Texts* language = LanguageOf(code)) AddLanguageBoxItem(box, *language);
    }
  });
  binder.Bind("SelectedLanguage", [&box](const QVariant& v) {
    QSignalBlocker quiet(&box);
    box.setCurrentIndex(box.findData(v.toString()));
  });
  QObject::connect(&box, &QComboBox::activated, &binder, [&binder, &box](int index) {
    if (index >= 0) binder.Source().Write("SelectedLanguage", box.itemData(index));
  });
}

void BindLanguageChoice(Binder& binder, QListWidget& list) {
  binder.Bind("Languages", [&list](const QVariant& v) {
    const QStringList codes = v.toStringList();
    QStringList shown;
    for (int i = 0; i < list.count(); ++i) shown << list.item(i)->data(Qt::UserRole).toString();
    if (shown == codes) return;
    QSignalBlocker quiet(&list);
    list.clear();
    for (const QString& code : codes) {
      if (const texts::Texts* language = LanguageOf(code)) AddLanguagePickerItem(list, *language);
    }
  });
  binder.Bind("SelectedLanguage", [&list](const QVariant& v) {
    QSignalBlocker quiet(&list);
    for (int i = 0; i < list.count(); ++i) {
      if (list.item(i)->data(Qt::UserRole).toString() == v.toString()) {
        list.setCurrentRow(i);
        return;
      }
    }
    list.setCurrentRow(-1);
  });
  QObject::connect(&list, &QListWidget::currentRowChanged, &binder, [&binder, &list](int row) {
    if (row >= 0) binder.Source().Write("SelectedLanguage", list.item(row)->data(Qt::UserRole));
  });
}

}  // namespace kova::ui
