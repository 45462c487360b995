// The item templates of the main window's lists: a small tree built for each item, bound to the
// item's own view object (a notice string, an AccountRow, a ChooserEntry, a language's Texts).
#pragma once

#include <QLabel>
#include <QWidget>
#include <functional>
#include <memory>

#include "texts/texts.h"
#include "ui/widgets/binder.h"
#include "ui/widgets/view_model_include.h"

class QComboBox;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace kova::ui {

class ObservableSource;
class QtDispatcher;

// One line of the notices list ("NoticesList").
QLabel* MakeNoticeLine(const QString& notice, QWidget* parent = nullptr);

// A view object's own binder: its members and commands by name, notified on the UI thread.
class ItemBinding {
 public:
  ItemBinding(core::Observable& item, QObject* owner);
  ~ItemBinding();
  ItemBinding(const ItemBinding&) = delete;
  ItemBinding& operator=(const ItemBinding&) = delete;

  ObservableSource& Source() { return *source_; }
  Binder& Bind() { return *binder_; }
  // Connects the source's notifications to the binder (after every member is listed).
  void Start();

 private:
  std::unique_ptr<QtDispatcher> ui_;
  std::unique_ptr<ObservableSource> source_;
  std::unique_ptr<Binder> binder_;
};

// One saved account in "AccountList": a radio button (checking it chooses the account) with the
// shown name and login, and the edit and delete buttons over its right padding.
class AccountRowItem : public QWidget {
  Q_OBJECT

 public:
  explicit AccountRowItem(std::shared_ptr<core::AccountRow> row, QWidget* parent = nullptr);
  ~AccountRowItem() override;

  const std::shared_ptr<core::AccountRow>& Row() const { return row_; }
  QRadioButton& Radio() const { return *radio_; }
  QPushButton& EditButton() const { return *edit_; }
  QPushButton& DeleteButton() const { return *delete_; }

 private:
  std::shared_ptr<core::AccountRow> row_;
  std::unique_ptr<ItemBinding> binding_;
  QRadioButton* radio_;
  QPushButton* edit_;
  QPushButton* delete_;
};

// One entry of "ChooserList": the group heading (first entry of a server when grouped) and the
// entry's button. A click runs `on_click` (the window closes the popup) and then the entry's
// ChooseCommand.
class ChooserEntryItem : public QWidget {
  Q_OBJECT

 public:
  ChooserEntryItem(std::shared_ptr<core::ChooserEntry> entry, std::function<void()> on_click,
                   QWidget* parent = nullptr);
  ~ChooserEntryItem() override;

  const std::shared_ptr<core::ChooserEntry>& Entry() const { return entry_; }
  QLabel& Heading() const { return *heading_; }
  QPushButton& Button() const { return *button_; }

 private:
  std::shared_ptr<core::ChooserEntry> entry_;
  std::unique_ptr<ItemBinding> binding_;
  std::function<void()> on_click_;
  QLabel* heading_;
  QPushButton* button_;
};

// The language names: in the settings box (one text) and in the picker (one text of size 15).
// Each item carries its language's code as its data.
void AddLanguageBoxItem(QComboBox& box, const texts::Texts& language);
void AddLanguagePickerItem(QListWidget& list, const texts::Texts& language);
// Draws the picker's rows: 40 high, the name 12 in from a rounded row that is Surface2 under the
// pointer and gold-tinted with a GoldStrong name when chosen; the keyboard's ring on the row.
void UseLanguagePickerRows(QListWidget& list);

}  // namespace kova::ui
