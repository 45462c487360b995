/*
 * Builds the first-run language picker: a fixed-width column centred in the frame with the brand
 * line, a prompt, the language list, a note and a continue button. Every part is bound to the view
 * model through the given Binder. The prompt and the note are SteadyLabels, whose height is the
 * tallest of their text across all languages. The list is sized to show every row, so changing the
 * language moves nothing on screen.
 */
#include "ui/widgets/language_picker.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "texts/texts.h"
#include "ui/widgets/item_templates.h"
#include "ui/widgets/two_way.h"
#include "ui/widgets/window_parts.h"

namespace kova::ui {
namespace {

// A wrapping text as high as the longest of its texts in the seven languages: picking another
// language moves nothing under the pointer.
class SteadyLabel : public QLabel {
 public:
  explicit SteadyLabel(texts::TextKey key) : key_(key) { setWordWrap(true); }

  // Measures this key's text in each language at the label's inner width and returns the tallest
  // height plus the vertical margins. For example, if the prompt takes one line in English but two
  // in another language, every language gets the two-line height.
  int heightForWidth(int width) const override {
    const QMargins m = contentsMargins();
    // At least 1 pixel, so a very narrow label still has a valid box to measure in.
    const int inside = std::max(width - m.left() - m.right(), 1);
    // Starts from the height of the text currently shown, so that text is never cut.
    int most = QLabel::heightForWidth(width);
    for (const texts::Texts* language : texts::Texts::All()) {
      // key_ points to a Texts member, so this reads the same text from each language.
      const std::string_view text = language->*key_;
      const QRect box = fontMetrics().boundingRect(
          QRect(0, 0, inside, 1 << 20), static_cast<int>(alignment()) | Qt::TextWordWrap,
          QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
      most = std::max(most, box.height() + m.top() + m.bottom());
    }
    return most;
  }

 private:
  texts::TextKey key_;
};

}  // namespace

LanguagePicker::LanguagePicker(Binder& binder, QWidget* parent) : QFrame(parent) {
  using texts::Texts;
  setObjectName(QStringLiteral("LanguagePicker"));
  auto* fill = new QVBoxLayout(this);
  fill->setContentsMargins(16, 16, 16, 16);

  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("LanguagePickerStack"));
  // The fixed width is centred in the frame, so the column stays kWidth wide however large the
  // frame is.
  content->setFixedWidth(kWidth);
  auto* stack = new QVBoxLayout(content);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(12);
  fill->addWidget(content, 0, Qt::AlignCenter);

  // Keeps the application's default display font in every language.
  auto* brand = new QLabel;
  brand->setObjectName(QStringLiteral("LanguagePickerBrand"));
  brand->setProperty("displayFixed", true);
  brand->setStyleSheet(QStringLiteral("font-size: 26px; font-weight: 700; color: #E4C27A;"));
  QFont spaced = brand->font();
  spaced.setLetterSpacing(QFont::AbsoluteSpacing, 7);
  brand->setFont(spaced);
  brand->setAlignment(Qt::AlignCenter);
  stack->addWidget(brand, 0, Qt::AlignHCenter);

  auto* choose = new SteadyLabel(&Texts::CHOOSE_LANGUAGE);
  choose->setObjectName(QStringLiteral("ChooseLanguageText"));
  choose->setStyleSheet(QStringLiteral("font-size: 18px;"));
  choose->setAlignment(Qt::AlignCenter);
  stack->addWidget(choose);

  auto* list = new QListWidget;
  list->setObjectName(QStringLiteral("LanguageList"));
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The delegate is set before the rows are measured below, so each row's size hint is its 40
  // pixels.
  UseLanguagePickerRows(*list);
  stack->addWidget(list);

  auto* later = new SteadyLabel(&Texts::CHOOSE_LANGUAGE_LATER);
  later->setObjectName(QStringLiteral("ChooseLanguageLater"));
  later->setStyleSheet(QStringLiteral("color: #9A9DA4;"));
  later->setAlignment(Qt::AlignCenter);
  stack->addWidget(later);

  auto* go = new QPushButton;
  go->setObjectName(QStringLiteral("LanguageContinueButton"));
  SetClasses(*go, QStringLiteral("gold"));
  stack->addWidget(go, 0, Qt::AlignHCenter);

  binder.Visible(*this, "LanguagePickerVisible");
  binder.Text(*brand, "BrandMark");
  binder.LanguageText(*choose, &Texts::CHOOSE_LANGUAGE);
  BindLanguageChoice(binder, *list);
  binder.LanguageText(*later, &Texts::CHOOSE_LANGUAGE_LATER);
  binder.LanguageText(*go, &Texts::LANGUAGE_CONTINUE);
  binder.Command(*go, "ConfirmLanguageCommand");
  // Every language shows without scrolling (the frame's width holds the list's padding).
  int rows_height = 2 * list->frameWidth();
  for (int i = 0; i < list->count(); ++i) rows_height += list->sizeHintForRow(i);
  if (list->count() > 0) list->setFixedHeight(rows_height);
}

}  // namespace kova::ui
