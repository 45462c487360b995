#include "ui/widgets/two_way.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalBlocker>

#include "ui/widgets/item_templates.h"

namespace kova::ui {
namespace {

const texts::Texts* LanguageOf(const QString& code) {
  return texts::Texts::ForCode(code.toStdString());
}

}  // namespace

void BindLineEdit(Binder& binder, QLineEdit& edit, std::string member) {
  binder.Bind(member, [&edit](const QVariant& v) {
    // Only a change from elsewhere is set, so that the cursor stays where the player types.
    const QString text = v.toString();
    if (edit.text() != text) edit.setText(text);
  });
  QObject::connect(&edit, &QLineEdit::textEdited, &binder,
                   [&binder, member](const QString& text) { binder.Source().Write(member, text); });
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
