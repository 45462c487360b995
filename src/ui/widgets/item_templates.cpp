/*
 * Builds the widgets shown for each item in the main window's lists and fills the two language
 * lists. AccountRowItem and ChooserEntryItem each own an ItemBinding. Their constructors first
 * list the item's members and commands on the binding's ObservableSource. They then build the
 * widgets and bind them through the Binder by member name, and call Start last so notifications
 * reach the binder. Labels placed inside buttons ignore the mouse so presses land on the button.
 * The language helpers store each language's native name with its code as item data, and
 * LanguageRowDelegate paints the picker's rows from each item's font and its selection, hover and
 * focus state.
 */
#include "ui/widgets/item_templates.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLayout>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "ui/widgets/observable_source.h"
#include "ui/widgets/painted.h"
#include "ui/widgets/qt_dispatcher.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/window_parts.h"

namespace kova::ui {
namespace {

// Returns a QVariant so the Member getters below can hand the result straight back. A std::string
// argument matches this overload exactly, so it wins over the string_view overload, which needs a
// conversion.
QVariant Q(const std::string& text) { return QString::fromStdString(text); }

// Decodes the view's bytes as UTF-8 with an explicit length, so the text needs no terminating
// zero.
QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A text inside a button: the presses go to the button.
QLabel* InnerLabel(const QString& style) {
  auto* label = new QLabel;
  label->setStyleSheet(style);
  // Without this attribute the label would take the press itself, and the button around it would
  // never see the click.
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

}  // namespace

// With no parent the caller owns the label until it is placed in a layout. The colour, background
// and padding are set on each line, so every notice is its own wrapped block.
QLabel* MakeNoticeLine(const QString& notice, QWidget* parent) {
  auto* line = new QLabel(notice, parent);
  line->setObjectName(QStringLiteral("NoticeLine"));
  line->setWordWrap(true);
  line->setStyleSheet(
      QStringLiteral("color: #CFD0D4; background: rgba(10,11,13,184); padding: 6px 10px; "
                     "margin: 0px 0px 4px 0px;"));
  return line;
}

// Fields are built in declaration order: the dispatcher, then the source that is given it, then
// the binder that is given the source. Destruction runs in reverse, so the binder goes first.
// Reordering the fields in the header would hand out references to objects not yet built.
ItemBinding::ItemBinding(core::Observable& item, QObject* owner)
    : ui_(std::make_unique<QtDispatcher>()),
      // The templates read no text of the language: the item's own members follow it.
      source_(std::make_unique<ObservableSource>(
          item, *ui_, []() -> const texts::Texts& { return texts::Texts::English(); })),
      binder_(std::make_unique<Binder>(*source_, owner)) {}

ItemBinding::~ItemBinding() = default;

// Both callbacks hold a raw pointer to the binder, which this binding owns. Both item constructors
// below call this once, after every member and command is listed and every widget is bound.
void ItemBinding::Start() {
  Binder* binder = binder_.get();
  source_->Listen([binder](std::string_view member) { binder->Changed(member); },
                  [binder](std::string_view command) { binder->CommandChanged(command); });
}

// The row must not be null, because binding_ is built from *row_. That only works because row_ is
// declared, and so initialised, before binding_. The radio and both buttons start without a parent
// and are adopted by the layouts below.
AccountRowItem::AccountRowItem(std::shared_ptr<core::AccountRow> row, QWidget* parent)
    : QWidget(parent),
      row_(std::move(row)),
      binding_(std::make_unique<ItemBinding>(*row_, this)),
      radio_(new LayoutButton<QRadioButton>),
      edit_(new QPushButton),
      delete_(new QPushButton) {
  setObjectName(QStringLiteral("AccountRowItem"));
  // The getters capture a raw pointer; row_ keeps the AccountRow alive as long as this widget and
  // its binding exist.
  core::AccountRow* item = row_.get();
  ObservableSource& source = binding_->Source();
  source.Member("Shown", [item] { return Q(item->Shown()); });
  source.Member("Login", [item] { return Q(item->Login()); });
  // Chosen is the only member here with a setter. That setter calls SetChosen, which lets the
  // click handler below write the choice back through the source.
  source.Member(
      "Chosen", [item] { return QVariant(item->Chosen()); },
      [item](const QVariant& v) { item->SetChosen(v.toBool()); });
  source.Member("CanChoose", [item] { return QVariant(item->CanChoose()); });
  source.Member("EditLabel", [item] { return Q(item->EditLabel()); });
  source.Member("DeleteLabel", [item] { return Q(item->DeleteLabel()); });
  source.Command("EditCommand", item->EditCommand());
  source.Command("DeleteCommand", item->DeleteCommand());

  // The radio and the action strip share cell (0,0), so the buttons lie over the radio's right
  // side instead of beside it. The bottom margin of 2 leaves a gap between rows.
  auto* overlay = new QGridLayout(this);
  overlay->setContentsMargins(0, 0, 0, 2);
  overlay->setSpacing(0);

  // The row stands alone: checking it never unchecks another row; the rows' Chosen flags keep
  // exactly the chosen account checked.
  radio_->setObjectName(QStringLiteral("AccountRadio"));
  radio_->setAutoExclusive(false);
  // As wide as the list, never wider: its texts wrap (a radio button would keep its one-line
  // width).
  radio_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  SetClasses(*radio_, QStringLiteral("acc"));
  auto* texts = new QVBoxLayout(radio_);
  // The indicator (13) and its spacing (14) on the left; room for the row's buttons on the right.
  texts->setContentsMargins(10 + 13 + 14, 9, 74, 9);
  texts->setSpacing(0);
  QLabel* shown = InnerLabel(QStringLiteral("font-weight: 600;"));
  shown->setObjectName(QStringLiteral("AccountShown"));
  QLabel* login = InnerLabel(QStringLiteral("font-size: 11.5px; color: #9A9DA4;"));
  login->setObjectName(QStringLiteral("AccountLogin"));
  // Both labels wrap and may break inside long names, so a long login makes the row taller rather
  // than wider.
  for (QLabel* l : {shown, login}) {
    l->setWordWrap(true);
    BreakLongWords(*l, WordBreaks::kNames);
    texts->addWidget(l);
  }
  overlay->addWidget(radio_, 0, 0);

  // This widget is created after the radio, so as a later sibling it stacks above it and presses
  // on the buttons reach them. It is translucent so the radio's background shows through around
  // the buttons.
  auto* actions = new QWidget;
  actions->setObjectName(QStringLiteral("AccountActions"));
  actions->setAttribute(Qt::WA_TranslucentBackground);
  auto* buttons = new QHBoxLayout(actions);
  buttons->setContentsMargins(0, 0, 8, 0);
  buttons->setSpacing(2);
  // One entry per row button: object name, style classes and icon shape. The delete button adds
  // the del class.
  struct Action {
    QPushButton* button;
    const char* name;
    const char* classes;
    const char* shape;
  };
  for (const Action& a : {Action{edit_, "EditAccountButton", "rowact", "IconEdit"},
                          Action{delete_, "DeleteAccountButton", "rowact del", "IconClose"}}) {
    a.button->setObjectName(QString::fromLatin1(a.name));
    SetClasses(*a.button, QString::fromLatin1(a.classes));
    // A layout inside the button centres the 14-pixel icon, which becomes the button's child.
    auto* icon_box = new QHBoxLayout(a.button);
    icon_box->setContentsMargins(0, 0, 0, 0);
    icon_box->addWidget(new IconWidget(a.shape, 14, 2), 0, Qt::AlignCenter);
    buttons->addWidget(a.button);
  }
  overlay->addWidget(actions, 0, 0, Qt::AlignRight | Qt::AlignVCenter);

  Binder& b = binding_->Bind();
  b.Text(*shown, "Shown");
  b.Text(*login, "Login");
  // The check state follows Chosen directly. With autoExclusive off, each row's check follows only
  // its own flag.
  b.Bind("Chosen", [this](const QVariant& v) { radio_->setChecked(v.toBool()); });
  b.Enabled(*radio_, "CanChoose");
  b.Command(*edit_, "EditCommand");
  b.Command(*delete_, "DeleteCommand");
  // Each pair deduces as a button pointer and a member name. The button is captured by value, so
  // each lambda updates the tooltip and accessible name of its own button whenever that label
  // changes, for example after a change of language.
  for (auto [button, member] : {std::pair{edit_, "EditLabel"}, std::pair{delete_, "DeleteLabel"}}) {
    b.Bind(member, [button](const QVariant& v) {
      button->setToolTip(v.toString());
      button->setAccessibleName(v.toString());
    });
  }
  // The radio is checkable and not exclusive, so a click on the checked row toggles it off and
  // arrives here with checked false. Nothing is then written, and the last line sets the check
  // back to true from row_->Chosen().
  connect(radio_, &QRadioButton::clicked, this, [this](bool checked) {
    // Checking sets Chosen; a click on the checked row changes nothing. Either way the row
    // shows what the view model holds afterwards.
    if (checked) binding_->Source().Write("Chosen", true);
    radio_->setChecked(row_->Chosen());
  });
  // Only now do the source's notifications reach the binder, with every member listed and every
  // widget bound.
  binding_->Start();
}

AccountRowItem::~AccountRowItem() = default;

// The entry must not be null, because binding_ is built from *entry_; entry_ is declared first, so
// it is set first. on_click may be empty, in which case a click only runs the command.
ChooserEntryItem::ChooserEntryItem(std::shared_ptr<core::ChooserEntry> entry,
                                   std::function<void()> on_click, QWidget* parent)
    : QWidget(parent),
      entry_(std::move(entry)),
      binding_(std::make_unique<ItemBinding>(*entry_, this)),
      on_click_(std::move(on_click)),
      heading_(new QLabel),
      button_(new LayoutButton<QPushButton>) {
  setObjectName(QStringLiteral("ChooserEntryItem"));
  core::ChooserEntry* item = entry_.get();
  ObservableSource& source = binding_->Source();
  source.Member("GroupName", [item] { return Q(item->GroupName()); });
  source.Member("HeaderVisible", [item] { return QVariant(item->HeaderVisible()); });
  // Chosen has no setter here; the entry's choice changes only through ChooseCommand.
  source.Member("Chosen", [item] { return QVariant(item->Chosen()); });
  source.Member("Name", [item] { return Q(item->Name()); });
  source.Member("ChosenLabel", [item] { return Q(item->ChosenLabel()); });
  source.Command("ChooseCommand", item->ChooseCommand());

  // The heading sits above the button. Its visibility is bound to HeaderVisible, and a hidden
  // widget takes no room in the vertical layout.
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  heading_->setObjectName(QStringLiteral("ChooserGroupName"));
  heading_->setWordWrap(true);
  heading_->setStyleSheet(
      QStringLiteral("font-size: 10.5px; color: #636770; margin: 8px 10px 2px 10px;"));
  stack->addWidget(heading_);

  button_->setObjectName(QStringLiteral("ChooserEntryButton"));
  // Three columns inside the button: the 16-pixel mark in a column at least 18 wide, the name
  // taking all spare width, and the chosen label at its natural width on the right.
  auto* grid = new QGridLayout(button_);
  grid->setContentsMargins(10, 8, 10, 8);
  grid->setSpacing(0);
  grid->setColumnMinimumWidth(0, 18);
  grid->setColumnStretch(1, 1);
  auto* mark = new IconWidget("IconMark", 16, 1.6, ThemeColor("GoldStrong"));
  mark->setObjectName(QStringLiteral("ChooserEntryMark"));
  grid->addWidget(mark, 0, 0, Qt::AlignVCenter);
  QLabel* name = InnerLabel(QStringLiteral("margin-left: 10px;"));
  name->setObjectName(QStringLiteral("ChooserEntryName"));
  name->setWordWrap(true);
  grid->addWidget(name, 0, 1, Qt::AlignVCenter);
  QLabel* chosen = InnerLabel(QStringLiteral("margin-left: 8px; font-size: 11px; color: #9A9DA4;"));
  chosen->setObjectName(QStringLiteral("ChooserEntryChosen"));
  grid->addWidget(chosen, 0, 2, Qt::AlignVCenter);
  stack->addWidget(button_);

  Binder& b = binding_->Bind();
  b.Text(*heading_, "GroupName");
  b.Visible(*heading_, "HeaderVisible");
  b.Text(*name, "Name");
  b.Text(*chosen, "ChosenLabel");
  // The choice shows only through the button's class list: "entry on" for the chosen entry,
  // "entry" otherwise.
  b.Bind("Chosen", [this](const QVariant& v) {
    SetClasses(*button_, v.toBool() ? QStringLiteral("entry on") : QStringLiteral("entry"));
  });
  // The window's handler first (it closes the popup), then the entry's command.
  connect(button_, &QPushButton::clicked, this, [this] {
    if (on_click_) on_click_();
  });
  b.Command(*button_, "ChooseCommand");
  binding_->Start();
}

ChooserEntryItem::~ChooserEntryItem() = default;

// The combo item's user data is the language code, so the choice can be read back with itemData.
void AddLanguageBoxItem(QComboBox& box, const texts::Texts& language) {
  box.addItem(Q(language.NATIVE_NAME), Q(language.CODE));
}

// Passing the list as parent appends the item and makes the list its owner.
void AddLanguagePickerItem(QListWidget& list, const texts::Texts& language) {
  auto* item = new QListWidgetItem(Q(language.NATIVE_NAME), &list);
  // The body font by name: a list's own font is the platform's choice for lists.
  QFont font(BodyFamily());
  // The delegate below paints with this item font, read through FontRole, so the 15-pixel size is
  // what the picker shows.
  font.setPixelSize(15);
  item->setFont(font);
  item->setData(Qt::UserRole, Q(language.CODE));
}

namespace {

class LanguageRowDelegate : public QStyledItemDelegate {
 public:
  // Row height and horizontal inset in pixels, shared by sizeHint and paint.
  static constexpr int kRowHeight = 40;
  static constexpr int kInset = 12;

  using QStyledItemDelegate::QStyledItemDelegate;

  // Keeps the default width plus the inset on both sides (24 more pixels), but makes every row 40
  // high whatever the font.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return QSize(QStyledItemDelegate::sizeHint(option, index).width() + 2 * kInset, kRowHeight);
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    // save and restore keep the antialiasing, pen and font set here out of the view's later
    // painting.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // One pixel comes off the top and the bottom, so two adjacent rows show a 2-pixel gap between
    // their rounded fills.
    const QRectF row = QRectF(option.rect).adjusted(0, 1, 0, -1);
    const bool chosen = option.state & QStyle::State_Selected;
    // Selection wins over hover. A row that is neither is filled transparent, so the list's
    // background shows through.
    QColor fill = Qt::transparent;
    if (chosen) {
      fill = QColor::fromRgba(0x1FC9A24E);
    } else if (option.state & QStyle::State_MouseOver) {
      fill = ThemeColor("Surface2");
    }
    QPainterPath shape;
    shape.addRoundedRect(row, 6, 6);
    painter->fillPath(shape, fill);
    // The ring appears only when focus came from the keyboard, so a mouse click selects without
    // drawing it. It is inset one more pixel so the 2-pixel pen stays inside the row.
    if ((option.state & QStyle::State_HasFocus) &&
        (option.state & QStyle::State_KeyboardFocusChange)) {
      painter->setPen(QPen(ThemeColor("Ink"), 2));
      painter->drawPath(FocusShape(row.adjusted(1, 1, -1, -1), nullptr));
    }
    painter->setFont(index.data(Qt::FontRole).value<QFont>());
    // The chosen row's name is drawn in GoldStrong, every other row in Ink.
    painter->setPen(chosen ? ThemeColor("GoldStrong") : ThemeColor("Ink"));
    // The text box is the row less kInset on each side, with the name left-aligned and vertically
    // centred.
    painter->drawText(row.adjusted(kInset, 0, -kInset, 0), Qt::AlignLeft | Qt::AlignVCenter,
                      index.data(Qt::DisplayRole).toString());
    painter->restore();
  }
};

}  // namespace

void UseLanguagePickerRows(QListWidget& list) {
  // The list owns the delegate as its parent. Mouse tracking and WA_Hover on the viewport make Qt
  // set State_MouseOver, which paint needs for the hover fill. StrongFocus lets the list take
  // focus by both tab and click.
  list.setItemDelegate(new LanguageRowDelegate(&list));
  list.setMouseTracking(true);
  list.viewport()->setAttribute(Qt::WA_Hover);
  list.setFocusPolicy(Qt::StrongFocus);
}

}  // namespace kova::ui
