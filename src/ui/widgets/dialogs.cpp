/*
 * Builds the four dialog frames from small layout helpers and binds their labels, boxes and
 * buttons to view-model members through the Binder. DialogLayer puts all four in one grid cell
 * inside a scrolling scrim, and each frame shows or hides through its own visibility member. Every
 * change of those members calls HoldFocus. It finds the open dialog, sets every other focusable
 * widget of the window to NoFocus, and moves the focus into the dialog with a queued call. When
 * the dialog closes, it restores the saved policies and returns the focus the same way. The
 * focusChanged hook keeps last_focus_ current, so there is always a place to return to.
 */
#include "ui/widgets/dialogs.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStyleOptionFrame>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "texts/texts.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/two_way.h"
#include "ui/widgets/window_parts.h"

namespace kova::ui {
namespace {

using texts::Texts;

const QString kProblemStyle = QStringLiteral("color: #E3705F;");
const QString kSubStyle = QStringLiteral("font-size: 12px; color: #9A9DA4;");
const QString kGridLabelStyle = QStringLiteral("font-size: 12px; color: #9A9DA4;");

// Each empty argument leaves that setting at Qt's default. Labels wrap unless wraps is false.
QLabel* MakeText(const QString& name = {}, const QString& classes = {}, const QString& style = {},
                 bool wraps = true) {
  auto* label = new QLabel;
  if (!name.isEmpty()) label->setObjectName(name);
  // A heading follows the display font of the language shown.
  if (classes == QStringLiteral("heading")) label->setProperty("display", true);
  if (!classes.isEmpty()) SetClasses(*label, classes);
  if (!style.isEmpty()) label->setStyleSheet(style);
  label->setWordWrap(wraps);
  return label;
}

// Every button gets an object name, which the style sheet and the tests look it up by.
QPushButton* MakeButton(const QString& name, const QString& classes = {}) {
  auto* button = new QPushButton;
  button->setObjectName(name);
  if (!classes.isEmpty()) SetClasses(*button, classes);
  return button;
}

// A dialog's frame and its stack: the heading first, 14 between the children.
QVBoxLayout* StartDialog(QFrame& dialog, const QString& name, int width) {
  dialog.setObjectName(name);
  SetClasses(dialog, QStringLiteral("dialog"));
  dialog.setFixedWidth(width);
  auto* stack = new QVBoxLayout(&dialog);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(14);
  return stack;
}

// The heading with the line under it, 6 closer than the stack's spacing.
QVBoxLayout* HeadingPair(QLabel* heading, QLabel* sub) {
  auto* pair = new QVBoxLayout;
  // The stack's spacing is 14 and the pair is 6 closer, so the heading sits 8 above its sub line.
  pair->setSpacing(14 - 6);
  pair->addWidget(heading);
  pair->addWidget(sub);
  return pair;
}

// The leading stretch pushes the buttons to the right edge, in the order given, 8 apart.
QHBoxLayout* ButtonRow(std::initializer_list<QPushButton*> buttons) {
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  row->addStretch(1);
  for (QPushButton* b : buttons) row->addWidget(b);
  return row;
}

// A label stacked over its field, 6 apart.
QVBoxLayout* Field(std::initializer_list<QWidget*> parts) {
  auto* field = new QVBoxLayout;
  field->setSpacing(6);
  for (QWidget* w : parts) field->addWidget(w);
  return field;
}

// A text that wraps anywhere, not only between words (a long folder path has no spaces).
class WrapAnywhereText : public QWidget {
 public:
  // Preferred in both directions lets the layout size it by width, with the height following from
  // heightForWidth.
  WrapAnywhereText() { setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred); }

  // The same text returns early, so an unchanged value causes no relayout or repaint. The
  // accessible name mirrors the text because paintEvent draws it directly.
  void SetText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text);
    updateGeometry();
    update();
  }
  const QString& Text() const { return text_; }

  bool hasHeightForWidth() const override { return true; }
  // The text is laid out at the given width in an effectively unbounded height, and the height it
  // needs is returned.
  int heightForWidth(int width) const override { return Bounds(width).height(); }
  // The width hint is 20 average characters. Before the first layout, width() is 0, so the height
  // is taken at 200.
  QSize sizeHint() const override {
    return QSize(fontMetrics().averageCharWidth() * 20,
                 heightForWidth(width() > 0 ? width() : 200));
  }
  // The minimum is only 4 characters wide and 0 tall. The real height always comes from
  // heightForWidth.
  QSize minimumSizeHint() const override { return QSize(fontMetrics().averageCharWidth() * 4, 0); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), kFlags, text_);
  }

 private:
  static constexpr int kFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWrapAnywhere;
  // A box 1 << 20 px tall, which is 1048576, never clips the text, so the bounding rect gives the
  // full wrapped height.
  QRect Bounds(int width) const {
    return fontMetrics().boundingRect(QRect(0, 0, width, 1 << 20), kFlags, text_);
  }
  QString text_;
};

// A scroll viewer as tall as its content, up to a limit, scrolling beyond it.
class FitScrollArea : public QScrollArea {
 public:
  // The limit is enforced twice: as the widget's maximum height and as the cap in heightForWidth.
  explicit FitScrollArea(int max_height) : max_height_(max_height) { setMaximumHeight(max_height); }
  bool hasHeightForWidth() const override { return true; }
  // The content is measured at the width inside the frame, and the frame is added back before the
  // cap. With a frameWidth of 1, content 100 tall gives 102. Content 500 tall gives 340 when the
  // limit is 340, and the rest scrolls.
  int heightForWidth(int width) const override {
    // With no content widget set yet, it asks for no height.
    if (!widget()) return 0;
    const int frame = 2 * frameWidth();
    const int content = widget()->hasHeightForWidth() ? widget()->heightForWidth(width - frame)
                                                      : widget()->sizeHint().height();
    return std::min(max_height_, content + frame);
  }
  QSize sizeHint() const override {
    QSize hint = QScrollArea::sizeHint();
    // At the width it has once laid out (the dialog's), not the width of its first hint.
    hint.setHeight(heightForWidth(width() > 0 ? width() : hint.width()));
    return hint;
  }

 private:
  int max_height_;
};

// A text box whose placeholder, when it is too long for the box in some language, is drawn in a
// smaller size (down to 10 px) rather than cut; typed text keeps the body size.
class HintBox : public QLineEdit {
 public:
  // A placeholder only shows while the box is empty, so each text change refits: typing returns to
  // the body size and clearing shrinks again.
  HintBox() {
    connect(this, &QLineEdit::textChanged, this, [this] { Fit(); });
  }
  void SetHint(const QString& hint) {
    setPlaceholderText(hint);
    Fit();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLineEdit::resizeEvent(event);
    Fit();
  }

 private:
  // The font goes down one pixel at a time from 13 until the placeholder fits the room, stopping
  // at 10 even if it still overflows. For example, with room 200 and a placeholder 230 wide at 13
  // px, 12 px gives about 212 and 11 px about 195, so 11 is kept.
  void Fit() {
    QFont font = this->font();
    int size = kBodySize;
    if (text().isEmpty() && !placeholderText().isEmpty()) {
      QStyleOptionFrame opt;
      initStyleOption(&opt);
      // The room is the style's contents rect minus the text margins and a further 4 px of slack.
      const int room = style()->subElementRect(QStyle::SE_LineEditContents, &opt, this).width() -
                       textMargins().left() - textMargins().right() - 4;
      for (; size > kLeastSize; --size) {
        font.setPixelSize(size);
        if (QFontMetrics(font).horizontalAdvance(placeholderText()) <= room) break;
      }
    }
    // setFont is skipped when the box already has this size, so an unchanged fit triggers no font
    // change.
    if (font.pixelSize() == size && this->font().pixelSize() == size) return;
    font.setPixelSize(size);
    setFont(font);
  }

  static constexpr int kBodySize = 13;
  static constexpr int kLeastSize = 10;
};

// The settings' language box: as tall as the buttons beside it, its chevron drawn by the theme
// inside the rounded border, and its list showing the hovered and the current language.
class LanguageComboBox : public QComboBox {
 public:
  // The styled delegate makes list items follow the style sheet's item rules. Mouse tracking lets
  // the list receive hover moves without a pressed button.
  LanguageComboBox() {
    setItemDelegate(new QStyledItemDelegate(this));
    view()->setMouseTracking(true);
  }

 protected:
  // The theme's box is painted first and the chevron over it. The path is drawn in a 24-unit box
  // scaled by 0.5, giving 12 x 12 px. The translate puts it 12 + 12 in from the right edge and
  // centres it vertically.
  void paintEvent(QPaintEvent* event) override {
    QComboBox::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A 12 x 12 chevron, 12 in from the right edge.
    p.translate(width() - 12 - 12, (height() - 12) / 2.0);
    p.scale(0.5, 0.5);
    QPainterPath chevron;
    chevron.moveTo(6, 9);
    chevron.lineTo(12, 15);
    chevron.lineTo(18, 9);
    // Disabled beats hovered, and hovered beats the resting Muted colour.
    const QColor colour = !isEnabled()   ? ThemeColor("Faint")
                          : underMouse() ? ThemeColor("Ink")
                                         : ThemeColor("Muted");
    p.strokePath(chevron, QPen(colour, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  }
};

}  // namespace

// One frame serves both adding and editing. EditingAccount makes the login read-only, shows the
// login hint, and chooses which save button shows. The trailing true on the add button's Visible
// binding shows it only while EditingAccount is false.
AccountDialog::AccountDialog(Binder& binder, QWidget* parent) : QFrame(parent) {
  QVBoxLayout* stack = StartDialog(*this, QStringLiteral("AccountDialog"), kWidth);
  QLabel* title = MakeText(QStringLiteral("AccountDialogTitle"), QStringLiteral("heading"));
  BreakLongWords(*title, WordBreaks::kNames);
  QLabel* sub = MakeText(QStringLiteral("AccountDialogSubText"), {}, kSubStyle);
  stack->addLayout(HeadingPair(title, sub));

  QLabel* login_label = MakeText(QStringLiteral("LoginLabel"), QStringLiteral("label"));
  auto* login = new QLineEdit;
  login->setObjectName(QStringLiteral("NewAccountName"));
  // setMaxLength cuts typed and pasted text alike at the limit: 14, 16 and 24 characters.
  login->setMaxLength(kLoginLength);
  QLabel* login_hint = MakeText(QStringLiteral("AccountLoginHint"), QStringLiteral("hint"));
  stack->addLayout(Field({login_label, login, login_hint}));

  QLabel* password_label = MakeText(QStringLiteral("PasswordLabel"), QStringLiteral("label"));
  auto* password = new HintBox;
  password->setObjectName(QStringLiteral("NewAccountPassword"));
  password->setMaxLength(kPasswordLength);
  // Shown as one "*" per character, never the characters; nothing reads it out.
  password->setEchoMode(QLineEdit::Password);  // the style sheet makes the mask a "*"
  stack->addLayout(Field({password_label, password}));

  QLabel* alias_label = MakeText(QStringLiteral("AliasLabel"), QStringLiteral("label"));
  auto* alias = new HintBox;
  alias->setObjectName(QStringLiteral("NewAccountAlias"));
  alias->setMaxLength(kAliasLength);
  QLabel* alias_hint = MakeText(QStringLiteral("AliasHint"), QStringLiteral("hint"));
  stack->addLayout(Field({alias_label, alias, alias_hint}));

  QLabel* problem = MakeText(QStringLiteral("AccountProblem"), {}, kProblemStyle);
  BreakLongWords(*problem, WordBreaks::kNames);
  stack->addWidget(problem);

  QPushButton* cancel = MakeButton(QStringLiteral("AccountCancelButton"));
  QPushButton* add = MakeButton(QStringLiteral("AddAccountButton"), QStringLiteral("gold"));
  QPushButton* save = MakeButton(QStringLiteral("SaveEditButton"), QStringLiteral("gold"));
  stack->addLayout(ButtonRow({cancel, add, save}));

  binder.Text(*title, "AccountDialogTitle");
  binder.Text(*sub, "AccountDialogSub", 18);
  binder.LanguageText(*login_label, &Texts::LOGIN);
  BindLineEdit(binder, *login, "NewAccountName");
  binder.Bind("EditingAccount", [login](const QVariant& v) { login->setReadOnly(v.toBool()); });
  binder.Text(*login_hint, "AccountLoginHint");
  binder.Visible(*login_hint, "EditingAccount");
  binder.Text(*password_label, "AccountPasswordLabel");
  BindSecretLineEdit(binder, *password, "NewAccountPassword");
  binder.Bind("AccountPasswordHint",
              [password](const QVariant& v) { password->SetHint(v.toString()); });
  // The accessible name is bound to the label member, so assistive tools read the field's name and
  // never its contents.
  binder.Bind("AccountPasswordLabel",
              [password](const QVariant& v) { password->setAccessibleName(v.toString()); });
  binder.LanguageText(*alias_label, &Texts::ALIAS);
  BindLineEdit(binder, *alias, "NewAccountAlias");
  // The Texts members are byte strings converted from UTF-8 with their explicit size. The alias
  // placeholder and the accessible names follow each language change.
  binder.OnLanguage([alias, login](const Texts& t) {
    alias->SetHint(
        QString::fromUtf8(t.ALIAS_EXAMPLE.data(), static_cast<qsizetype>(t.ALIAS_EXAMPLE.size())));
    alias->setAccessibleName(
        QString::fromUtf8(t.ALIAS.data(), static_cast<qsizetype>(t.ALIAS.size())));
    login->setAccessibleName(
        QString::fromUtf8(t.LOGIN.data(), static_cast<qsizetype>(t.LOGIN.size())));
  });
  binder.LanguageText(*alias_hint, &Texts::ALIAS_HINT);
  binder.Text(*problem, "AccountProblem");
  // No problem, no line: the buttons keep the stack's spacing below the alias hint.
  binder.Visible(*problem, "HasAccountProblem");
  binder.LanguageText(*cancel, &Texts::CANCEL);
  binder.Command(*cancel, "CloseDialogCommand");
  binder.LanguageText(*add, &Texts::SAVE);
  binder.Command(*add, "AddAccountCommand");
  binder.Visible(*add, "EditingAccount", true);
  binder.LanguageText(*save, &Texts::SAVE);
  binder.Command(*save, "SaveEditCommand");
  binder.Visible(*save, "EditingAccount");

  // Enter anywhere inside the dialog saves it as it stands (adds or edits).
  for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
    auto* enter = new QShortcut(QKeySequence(key), this);
    // WidgetWithChildrenShortcut fires only while the focus is inside this dialog.
    enter->setContext(Qt::WidgetWithChildrenShortcut);
    // The binder is captured by reference, so it must outlive the dialog. The CanExecute check
    // makes Enter do nothing while the save command is unavailable.
    connect(enter, &QShortcut::activated, this, [&binder] {
      BindingSource& s = binder.Source();
      if (s.CanExecute("SaveAccountDialogCommand")) s.Execute("SaveAccountDialogCommand");
    });
  }
}

// The same AccountProblem member as the account dialog supplies its problem line.
DeleteDialog::DeleteDialog(Binder& binder, QWidget* parent) : QFrame(parent) {
  QVBoxLayout* stack = StartDialog(*this, QStringLiteral("DeleteDialog"), kWidth);
  QLabel* title = MakeText(QStringLiteral("DeleteTitle"), QStringLiteral("heading"));
  BreakLongWords(*title, WordBreaks::kNames);
  QLabel* sub = MakeText(QStringLiteral("DeleteSubText"), {}, kSubStyle);
  stack->addLayout(HeadingPair(title, sub));
  QLabel* problem = MakeText(QStringLiteral("DeleteProblem"), {}, kProblemStyle);
  BreakLongWords(*problem, WordBreaks::kNames);
  stack->addWidget(problem);
  QPushButton* keep = MakeButton(QStringLiteral("KeepAccountButton"));
  QPushButton* remove = MakeButton(QStringLiteral("ConfirmDeleteButton"), QStringLiteral("danger"));
  stack->addLayout(ButtonRow({keep, remove}));

  binder.Text(*title, "DeleteTitle");
  binder.LanguageText(*sub, &Texts::DELETE_SUB, 18);
  binder.Text(*problem, "AccountProblem");
  binder.Visible(*problem, "HasAccountProblem");
  binder.LanguageText(*keep, &Texts::KEEP_IT);
  binder.Command(*keep, "KeepAccountCommand");
  binder.LanguageText(*remove, &Texts::DELETE);
  binder.Command(*remove, "ConfirmDeleteCommand");
}

NotesDialog::NotesDialog(Binder& binder, QWidget* parent) : QFrame(parent) {
  QVBoxLayout* stack = StartDialog(*this, QStringLiteral("NotesDialog"), kWidth);
  QLabel* title = MakeText(QStringLiteral("NotesDialogTitle"), QStringLiteral("heading"));
  stack->addWidget(title);
  // FitScrollArea lets short notes take only their own height, while notes taller than
  // kNotesHeight scroll.
  QScrollArea* scroller =
      Scroller(new FitScrollArea(kNotesHeight), QStringLiteral("NotesScroller"));
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("NotesContent"));
  auto* content_layout = new QVBoxLayout(content);
  content_layout->setContentsMargins(0, 0, 0, 0);
  QLabel* notes = MakeText(QStringLiteral("PatchNotes"));
  notes->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  content_layout->addWidget(notes);
  scroller->setWidget(content);
  stack->addWidget(scroller);
  QPushButton* close = MakeButton(QStringLiteral("NotesCloseButton"));
  stack->addLayout(ButtonRow({close}));

  binder.LanguageText(*title, &Texts::PATCH_NOTES);
  binder.Bind("PatchNotes", [notes, scroller](const QVariant& v) {
    notes->setText(v.toString());
    // New notes change the content's height, so the scroller must ask its layout for a new height.
    scroller->updateGeometry();
  });
  binder.LanguageText(*close, &Texts::CLOSE);
  binder.Command(*close, "CloseDialogCommand");
}

// The grid has a fixed 110 px label column and a stretching value column. Its rows hold language,
// folder, folder problem and files, with zero spacing so each gap comes from cell margins.
SettingsDialog::SettingsDialog(Binder& binder, DialogHandlers handlers, QWidget* parent)
    : QFrame(parent), handlers_(std::move(handlers)) {
  QVBoxLayout* stack = StartDialog(*this, QStringLiteral("SettingsDialog"), kWidth);
  QLabel* title = MakeText(QStringLiteral("SettingsTitle"), QStringLiteral("heading"));
  stack->addWidget(title);

  auto* grid = new QGridLayout;
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(0);
  grid->setVerticalSpacing(0);
  grid->setColumnMinimumWidth(0, 110);
  grid->setColumnStretch(1, 1);
  auto margined = [](QWidget* w, int left, int top, int right, int bottom) {
    auto* box = new QVBoxLayout;
    box->setContentsMargins(left, top, right, bottom);
    box->addWidget(w);
    return box;
  };
  // Column 0 is 110 wide, margins included.
  auto label_cell = [](QLabel* label, int bottom) {
    label->setFixedWidth(110 - 14);
    auto* box = new QVBoxLayout;
    box->setContentsMargins(0, 0, 14, bottom);
    box->addWidget(label, 0, Qt::AlignVCenter);
    return box;
  };

  QLabel* language_label = MakeText(QStringLiteral("LanguageLabel"), {}, kGridLabelStyle);
  auto* language_box = new LanguageComboBox;
  language_box->setObjectName(QStringLiteral("LanguageBox"));
  language_box->setMinimumWidth(200);
  grid->addLayout(label_cell(language_label, 12), 0, 0);
  grid->addLayout(margined(language_box, 0, 0, 0, 12), 0, 1);

  QLabel* folder_label = MakeText(QStringLiteral("GameFolderLabel"), {}, kGridLabelStyle);
  grid->addLayout(label_cell(folder_label, 0), 1, 0);
  auto* folder_row = new QHBoxLayout;
  folder_row->setSpacing(0);
  auto* folder_box = new QFrame;
  folder_box->setObjectName(QStringLiteral("ClientFolderBox"));
  auto* folder_padding = new QVBoxLayout(folder_box);
  folder_padding->setContentsMargins(9, 7, 9, 7);  // inside the border
  auto* folder_text = new WrapAnywhereText;
  folder_text->setObjectName(QStringLiteral("ClientFolderText"));
  folder_padding->addWidget(folder_text);
  folder_row->addWidget(folder_box, 1, Qt::AlignVCenter);
  folder_row->addSpacing(8);
  QPushButton* change = MakeButton(QStringLiteral("ChangeFolderButton"));
  folder_row->addWidget(change, 0, Qt::AlignVCenter);
  grid->addLayout(folder_row, 1, 1);

  QLabel* folder_problem = MakeText(QStringLiteral("FolderProblem"), {}, kProblemStyle);
  BreakLongWords(*folder_problem, WordBreaks::kPaths);
  // Hidden without a problem: then its row takes no room at all.
  folder_problem->setContentsMargins(0, 6, 0, 0);
  grid->addWidget(folder_problem, 2, 1);

  // 12 above the files row, under the problem line or, without one, under the folder row.
  QLabel* files_label = MakeText(QStringLiteral("FilesLabel"), {}, kGridLabelStyle);
  QVBoxLayout* files_cell = label_cell(files_label, 0);
  // The label cell's margins are reset to add 12 above it. check_cell also has 12 above, so both
  // cells of row 3 line up.
  files_cell->setContentsMargins(0, 12, 14, 0);
  grid->addLayout(files_cell, 3, 0);
  QPushButton* check = MakeButton(QStringLiteral("CheckEveryFileButton"));
  QVBoxLayout* check_cell = margined(check, 0, 12, 0, 0);
  check_cell->setAlignment(check, Qt::AlignLeft);
  grid->addLayout(check_cell, 3, 1);
  stack->addLayout(grid);

  QPushButton* close = MakeButton(QStringLiteral("SettingsCloseButton"));
  stack->addLayout(ButtonRow({close}));

  binder.LanguageText(*title, &Texts::SETTINGS);
  binder.LanguageText(*language_label, &Texts::LANGUAGE);
  BindLanguageChoice(binder, *language_box);
  binder.LanguageText(*folder_label, &Texts::GAME_FOLDER);
  binder.Bind("ClientFolder",
              [folder_text](const QVariant& v) { folder_text->SetText(v.toString()); });
  binder.LanguageText(*change, &Texts::CHANGE_FOLDER);
  binder.Enabled(*change, "CanChangeFolder");
  // A handler left empty makes the click do nothing here.
  connect(change, &QPushButton::clicked, this, [this] {
    if (handlers_.change_folder) handlers_.change_folder();
  });
  binder.Text(*folder_problem, "FolderProblem");
  // No problem, no line (and no room kept for one).
  binder.Bind("FolderProblem", [folder_problem](const QVariant& v) {
    folder_problem->setVisible(!v.toString().isEmpty());
  });
  binder.LanguageText(*files_label, &Texts::FILES);
  binder.LanguageText(*check, &Texts::CHECK_EVERY_FILE);
  // The window's handler runs first (it closes this dialog), then the button's command.
  connect(check, &QPushButton::clicked, this, [this] {
    if (handlers_.check_every_file) handlers_.check_every_file();
  });
  binder.Command(*check, "FullCheckCommand");
  binder.LanguageText(*close, &Texts::CLOSE);
  binder.Command(*close, "CloseDialogCommand");
}

// The dialogs are made without a parent. Adding them to the panel's layout parents them to the
// panel.
DialogLayer::DialogLayer(Binder& binder, DialogHandlers handlers, QWidget* parent)
    : QFrame(parent),
      account_(new AccountDialog(binder)),
      delete_(new DeleteDialog(binder)),
      notes_(new NotesDialog(binder)),
      settings_(new SettingsDialog(binder, std::move(handlers))) {
  setObjectName(QStringLiteral("DialogScrim"));
  auto* fill = new QVBoxLayout(this);
  fill->setContentsMargins(0, 0, 0, 0);
  QScrollArea* scroller = Scroller(new QScrollArea, QStringLiteral("DialogScroller"));
  fill->addWidget(scroller);
  auto* panel = new QWidget;
  panel->setObjectName(QStringLiteral("DialogPanel"));
  auto* overlay = new QGridLayout(panel);
  overlay->setContentsMargins(16, 16, 16, 16);
  // All four share cell (0, 0), centred, and only the visible one shows.
  for (QFrame* dialog : std::initializer_list<QFrame*>{account_, delete_, notes_, settings_}) {
    overlay->addWidget(dialog, 0, 0, Qt::AlignCenter);
  }
  scroller->setWidget(panel);

  binder.Visible(*this, "DialogVisible");
  binder.Visible(*account_, "AccountDialogVisible");
  binder.Visible(*delete_, "DeleteDialogVisible");
  binder.Visible(*notes_, "NotesDialogVisible");
  binder.Visible(*settings_, "SettingsDialogVisible");
  // What had the focus before a dialog opened: not a button that lost it as the dialog's
  // opening disabled it.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
    if (held_ || !now || now->window() != window() || isAncestorOf(now)) return;
    if (old && old->window() == window() && !old->isEnabled()) return;
    last_focus_ = now;
  });
  for (const char* member : {"DialogVisible", "AccountDialogVisible", "DeleteDialogVisible",
                             "NotesDialogVisible", "SettingsDialogVisible"}) {
    // Each visibility member triggers HoldFocus, which reads the frames' current state and decides
    // what changed.
    binder.Bind(member, [this](const QVariant&) { HoldFocus(); });
  }
}

// The application-wide filter is removed here too, in case the layer is destroyed while a dialog
// is held.
DialogLayer::~DialogLayer() { qApp->removeEventFilter(this); }

// The open dialog is the last frame in list order that is not hidden, or none when the layer
// itself is hidden. Going straight from one dialog to another keeps the snapshot from the first
// opening, because held_ is then non-null.
void DialogLayer::HoldFocus() {
  QWidget* open = nullptr;
  if (!isHidden()) {
    for (QFrame* dialog : std::initializer_list<QFrame*>{account_, delete_, notes_, settings_}) {
      if (!dialog->isHidden()) open = dialog;
    }
  }
  // When the same dialog or no dialog stays open, the policies and focus stay as they are.
  if (open == held_) return;
  QWidget* root = window();
  if (!held_) {
    focus_before_ = last_focus_;
    keyboard_before_ = root->testAttribute(Qt::WA_KeyboardFocusChange);
  }
  Release();
  // The return of focus is queued so that it runs after the closing's other notifications, by
  // which time the controls behind the layer have been re-enabled.
  if (!open) {
    // Back where it was, shown as the player last moved it (by keyboard or not), once the
    // commands behind the dialog are enabled again.
    QMetaObject::invokeMethod(
        this,
        [this, root] {
          // A dialog reopened before this ran, so the new hold keeps the focus.
          if (held_) return;
          // When the earlier widget is gone, hidden or disabled, the focus is cleared instead, so
          // it does not stay on a hidden dialog's child.
          if (focus_before_ && focus_before_->isVisible() && focus_before_->isEnabled()) {
            focus_before_->setFocus(Qt::OtherFocusReason);
          } else if (QWidget* focus = QApplication::focusWidget();
                     focus && focus->window() == root) {
            focus->clearFocus();
          }
          // The keyboard-focus flag is restored and the window repainted, so focus indicators look
          // as they did before the dialog opened.
          root->setAttribute(Qt::WA_KeyboardFocusChange, keyboard_before_);
          root->update();
        },
        Qt::QueuedConnection);
    return;
  }
  held_ = open;
  // Every widget of the window is passed to Keep, which leaves the open dialog's own controls
  // alone.
  for (QWidget* w : root->findChildren<QWidget*>()) Keep(*w);
  // Widgets made while it is open (a list's new rows) are kept out too, as they are polished.
  qApp->installEventFilter(this);
  // Keys go to the dialog at once; its first input takes the focus once the opening's
  // notifications are all in (its buttons' commands enabled).
  open->setFocus(Qt::OtherFocusReason);
  QMetaObject::invokeMethod(
      this,
      [this, open] {
        // The step is dropped if another dialog took over, or if the focus is already on one of
        // this dialog's children.
        if (held_ != open) return;
        QWidget* focus = QApplication::focusWidget();
        if (focus && focus != open && open->isAncestorOf(focus)) return;
        // This walks the tab order from the frame while the widgets stay inside it. Hidden,
        // disabled and non-tab widgets are skipped, and so are read-only line edits. While editing
        // an account, the locked login is skipped and the password box gets the focus.
        for (QWidget* w = open->nextInFocusChain(); w != open && open->isAncestorOf(w);
             w = w->nextInFocusChain()) {
          auto* edit = qobject_cast<QLineEdit*>(w);
          if (w->isVisibleTo(open) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
              !(edit && edit->isReadOnly())) {
            w->setFocus(Qt::OtherFocusReason);
            return;
          }
        }
      },
      Qt::QueuedConnection);
}

// Widgets of other windows, the held dialog and its children, and widgets that already have
// NoFocus are left alone. So each saved entry is a real policy that Release can put back.
void DialogLayer::Keep(QWidget& w) {
  if (!held_ || w.window() != window() || held_->isAncestorOf(&w) || &w == held_ ||
      w.focusPolicy() == Qt::NoFocus) {
    return;
  }
  // The old policy is saved before it is cleared. A widget reached twice, such as one polished
  // after the walk, is skipped the second time because it is then NoFocus.
  kept_.emplace_back(&w, w.focusPolicy());
  w.setFocusPolicy(Qt::NoFocus);
}

// QPointer turns deleted widgets into null, so they are skipped on restore. held_ is cleared last,
// which makes Keep a no-op until the next hold.
void DialogLayer::Release() {
  qApp->removeEventFilter(this);
  for (auto& [w, policy] : kept_) {
    if (w) w->setFocusPolicy(policy);
  }
  kept_.clear();
  held_ = nullptr;
}

bool DialogLayer::eventFilter(QObject* watched, QEvent* event) {
  // Polish reaches a new widget before it first shows, so rows created while a dialog is open are
  // excluded as well. The event is never swallowed.
  if (event->type() == QEvent::Polish && watched->isWidgetType()) {
    Keep(*static_cast<QWidget*>(watched));
  }
  return QFrame::eventFilter(watched, event);
}

}  // namespace kova::ui
