/*
 * Builds the accounts panel as a three-row grid: the heading with its count, a scrolling list of
 * account rows with the empty-list text laid over it, and the add button. Every part gets an
 * object name. When a binder is given, it ties texts, visibility, the add command and the row list
 * to view-model members named by string. The layouts take ownership of the child widgets, and the
 * caller takes the returned frame.
 */
#include "ui/widgets/accounts_panel.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "texts/texts.h"
#include "ui/widgets/painted.h"
#include "ui/widgets/window_parts.h"

namespace kova::ui {

using texts::Texts;

QFrame* BuildAccountsPanel(Binder* binder, const Binder::ItemTemplate& row) {
  auto* panel = new QFrame;
  panel->setObjectName(QStringLiteral("AccountsPanel"));
  auto* grid = new QGridLayout(panel);
  grid->setContentsMargins(0, 0, 0, 0);  // the border already insets the content
  grid->setSpacing(0);
  // Only the list row stretches, so the heading and the add button keep their heights and the list
  // takes the rest.
  grid->setRowStretch(1, 1);

  auto* heading = new QFrame;
  heading->setObjectName(QStringLiteral("AccountsHeading"));
  auto* heading_row = new QHBoxLayout(heading);
  heading_row->setContentsMargins(16, 14, 16, 10);
  heading_row->setSpacing(0);
  auto* label = new QLabel;
  label->setObjectName(QStringLiteral("AccountsLabel"));
  label->setProperty("display", true);
  label->setStyleSheet(QStringLiteral("font-size: 14px; font-weight: 700;"));
  auto* count = new QLabel;
  count->setObjectName(QStringLiteral("AccountsCountText"));
  count->setStyleSheet(QStringLiteral("font-size: 11.5px; color: #636770;"));
  // One line in every language, so that the heading keeps its height.
  count->setAlignment(Qt::AlignRight | Qt::AlignBottom);
  count->setContentsMargins(10, 0, 0, 1);
  heading_row->addWidget(label, 0);
  // The count takes the spare width, so it sits at the right edge, bottom-aligned with the heading
  // label.
  heading_row->addWidget(count, 1, Qt::AlignBottom);
  grid->addWidget(heading, 0, 0);

  QScrollArea* scroller = Scroller(new QScrollArea, QStringLiteral("AccountsScroller"));
  auto* list = new QWidget;
  list->setObjectName(QStringLiteral("AccountList"));
  auto* list_column = new QVBoxLayout(list);
  list_column->setContentsMargins(6, 6, 6, 6);
  list_column->setSpacing(0);
  // The rows go in their own layout ahead of the stretch, so bound rows stay at the top of the
  // list.
  auto* rows = new QVBoxLayout;
  rows->setSpacing(0);
  list_column->addLayout(rows);
  list_column->addStretch(1);
  scroller->setWidget(list);
  grid->addWidget(scroller, 1, 0);

  // Over the empty list.
  auto* empty = new QLabel;
  empty->setObjectName(QStringLiteral("AccountsEmptyText"));
  empty->setStyleSheet(QStringLiteral("font-size: 12.5px; color: #9A9DA4;"));
  empty->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  empty->setWordWrap(true);
  empty->setContentsMargins(18, 26, 18, 0);
  // This shares grid cell (1, 0) with the scroller, so the text lies over the top of the list, and
  // it is shown only through AccountsEmpty.
  grid->addWidget(empty, 1, 0, Qt::AlignTop);

  auto* add = new LayoutButton<QPushButton>;
  add->setObjectName(QStringLiteral("AddAccountDialogButton"));
  SetClasses(*add, QStringLiteral("add"));
  auto* add_row = new QHBoxLayout(add);
  add_row->setContentsMargins(0, 0, 0, 0);
  add_row->setSpacing(8);
  auto* add_text = new ButtonLabel;
  add_text->setObjectName(QStringLiteral("AddAccountText"));
  // The stretches on both sides center the icon and the text inside the button.
  add_row->addStretch(1);
  add_row->addWidget(new IconWidget("IconPlus", 14, 2), 0, Qt::AlignVCenter);
  add_row->addWidget(add_text, 0, Qt::AlignVCenter);
  add_row->addStretch(1);
  auto* add_box = new QVBoxLayout;
  add_box->setContentsMargins(10, 10, 10, 10);
  add_box->addWidget(add);
  grid->addLayout(add_box, 2, 0);

  if (binder) {
    binder->LanguageText(*label, &Texts::ACCOUNTS);
    binder->Text(*count, "AccountsCount");
    binder->LanguageText(*empty, &Texts::ACCOUNTS_EMPTY, 19);
    binder->Visible(*empty, "AccountsEmpty");
    binder->LanguageText(*add_text, &Texts::ADD_ACCOUNT);
    binder->Command(*add, "OpenAddAccountCommand");
    // The list is bound only when a row template is given; without one the rows stay empty.
    if (row) binder->List(*rows, "AccountRows", row);
  }
  return panel;
}

}  // namespace kova::ui
