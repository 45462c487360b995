#include "ui/widgets/play_bar.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QEvent>
#include <algorithm>
#include <cmath>

#include "texts/texts.h"
#include "ui/widgets/chooser_popup.h"
#include "ui/widgets/painted.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/window_parts.h"

namespace kova::ui {
namespace {

using texts::Texts;

QLabel* MakeText(const char* name, const QString& style, bool wraps) {
  auto* label = new QLabel;
  label->setObjectName(QString::fromLatin1(name));
  label->setStyleSheet(style);
  label->setWordWrap(wraps);
  return label;
}

// The scroll viewer of the status texts: as high as its texts, up to its most (then it
// scrolls), so that the last line sits just above the bar.
class FittingScroller : public QScrollArea {
 public:
  explicit FittingScroller(int most) : most_(most) {}

  QSize sizeHint() const override {
    QSize size = QScrollArea::sizeHint();
    if (const QWidget* content = widget()) {
      const int width = viewport()->width() > 0 ? viewport()->width() : content->sizeHint().width();
      const int height = content->hasHeightForWidth() ? content->heightForWidth(width)
                                                      : content->sizeHint().height();
      size.setHeight(std::min(most_, height + 2 * frameWidth()));
    }
    return size;
  }
  QSize minimumSizeHint() const override { return QSize(0, sizeHint().height()); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A text of the content changed its size: the viewer's own height follows.
    if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
    return QScrollArea::eventFilter(watched, event);
  }
  void resizeEvent(QResizeEvent* event) override {
    QScrollArea::resizeEvent(event);
    updateGeometry();  // a new width may wrap the texts differently
  }

 private:
  int most_;
};

QWidget* BuildProgress(Binder* binder) {
  auto* display = new QWidget;
  display->setObjectName(QStringLiteral("ProgressDisplay"));
  auto* columns = new QHBoxLayout(display);
  // Kept 8 above the bar's bottom, where the version text sits under it.
  columns->setContentsMargins(0, 0, 24, 8);
  columns->setSpacing(0);
  QLabel* percent =
      MakeText("ProgressPercentText", QStringLiteral("font-size: 36px; font-weight: 800;"), false);
  percent->setProperty("display", true);
  percent->setMinimumWidth(92);
  percent->setContentsMargins(0, 0, 16, 0);
  columns->addWidget(percent, 0, Qt::AlignVCenter);

  // The texts and the bar, centred as one block beside the percent.
  auto* rows = new QVBoxLayout;
  rows->setSpacing(0);
  rows->addStretch(1);
  auto* top = new QHBoxLayout;
  top->setSpacing(0);
  QScrollArea* scroller = Scroller(new FittingScroller(52), QStringLiteral("ProgressScroller"));
  scroller->setMaximumHeight(52);
  scroller->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* texts = new QWidget;
  texts->setObjectName(QStringLiteral("ProgressTexts"));
  auto* stack = new QVBoxLayout(texts);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  QLabel* status = MakeText("StatusText", QStringLiteral("font-size: 12.5px;"), true);
  QLabel* stage = MakeText("ProgressText", QStringLiteral("font-size: 12.5px;"), true);
  QLabel* detail =
      MakeText("DetailText", QStringLiteral("font-size: 11.5px; color: #9A9DA4;"), true);
  for (QLabel* l : {status, stage, detail}) {
    BreakLongWords(*l, WordBreaks::kPaths);
    stack->addWidget(l);
  }
  scroller->setWidget(texts);
  top->addWidget(scroller, 1);
  QLabel* amount =
      MakeText("ProgressAmountText", QStringLiteral("font-size: 12.5px; color: #9A9DA4;"), false);
  amount->setContentsMargins(12, 0, 0, 0);
  top->addWidget(amount, 0, Qt::AlignBottom);
  rows->addLayout(top);
  rows->addSpacing(6);
  // Qt's bar has no value transitions: it jumps to each new value as it is set.
  auto* bar = new QProgressBar;
  bar->setObjectName(QStringLiteral("Progress"));
  bar->setRange(0, 100);
  bar->setTextVisible(false);
  bar->setFixedHeight(6);
  rows->addWidget(bar);
  rows->addStretch(1);
  columns->addLayout(rows, 1);

  if (binder) {
    binder->Text(*percent, "ProgressPercentText");
    binder->Text(*status, "Status");
    binder->Visible(*status, "StageVisible", true);
    binder->Text(*stage, "ProgressText");
    binder->Visible(*stage, "StageVisible");
    binder->Text(*detail, "Detail");
    binder->Visible(*detail, "DetailVisible");
    binder->Text(*amount, "ProgressAmount");
    // Without a value the bar runs (an empty range); with one it shows the percent.
    BindingSource& source = binder->Source();
    auto show = [bar, &source](const QVariant&) {
      if (source.Read("BarIndeterminate").toBool()) {
        bar->setRange(0, 0);
      } else {
        bar->setRange(0, 100);
        bar->setValue(static_cast<int>(std::lround(source.Read("ProgressPercent").toDouble())));
      }
    };
    binder->Bind("BarIndeterminate", show);
    binder->Bind("ProgressPercent", show);
  }
  return display;
}

}  // namespace

PlayBar BuildPlayBar(Binder* binder, const Binder::ItemTemplate& entry,
                     std::function<void(QWidget&)> entry_made) {
  auto* bar = new QWidget;
  bar->setObjectName(QStringLiteral("BottomBar"));
  bar->setFixedHeight(92);
  auto* grid = new QGridLayout(bar);
  grid->setContentsMargins(16, 0, 16, 0);
  grid->setSpacing(0);
  grid->setColumnStretch(0, 1);
  grid->addWidget(BuildProgress(binder), 0, 0, Qt::AlignVCenter);
  QLabel* version =
      MakeText("VersionText", QStringLiteral("font-size: 10.5px; color: #636770;"), false);
  version->setContentsMargins(0, 0, 0, 6);
  grid->addWidget(version, 0, 0, Qt::AlignLeft | Qt::AlignBottom);

  auto* actions = new QWidget;
  actions->setObjectName(QStringLiteral("Actions"));
  auto* row = new QHBoxLayout(actions);
  row->setContentsMargins(0, 0, 0, 8);
  row->setSpacing(8);
  auto* full_check = new QPushButton;
  full_check->setObjectName(QStringLiteral("FullCheckButton"));
  SetClasses(*full_check, QStringLiteral("check"));
  auto* retry = new QPushButton;
  retry->setObjectName(QStringLiteral("RetryButton"));
  SetClasses(*retry, QStringLiteral("check"));
  // The check buttons and the chooser are as tall as the Play button, which grows when its
  // reason wraps.
  for (QPushButton* b : {full_check, retry}) {
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    row->addWidget(b);
  }

  // The chooser and the Play button touch: with their corner radii they read as one control.
  auto* group = new QWidget;
  group->setObjectName(QStringLiteral("PlayGroup"));
  auto* group_row = new QHBoxLayout(group);
  group_row->setContentsMargins(0, 0, 0, 0);
  group_row->setSpacing(0);
  auto* chooser = new LayoutButton<QPushButton>;
  chooser->setObjectName(QStringLiteral("ChooserButton"));
  SetClasses(*chooser, QStringLiteral("chooser"));
  chooser->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  auto* chooser_row = new QHBoxLayout(chooser);
  chooser_row->setContentsMargins(1 + 12, 0, 12, 0);  // inside the left border
  chooser_row->setSpacing(8);
  auto* mark = new IconWidget("IconMark", 18, 1.6, ThemeColor("GoldStrong"));
  mark->setObjectName(QStringLiteral("ChooserMark"));
  QLabel* chooser_text = MakeText("ChooserText", {}, true);
  chooser_text->setMaximumWidth(150);
  chooser_text->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* up = new IconWidget("IconUp", 12, 2.4);
  up->setObjectName(QStringLiteral("ChooserUp"));
  chooser_row->addWidget(mark, 0, Qt::AlignVCenter);
  chooser_row->addWidget(chooser_text, 0, Qt::AlignVCenter);
  chooser_row->addWidget(up, 0, Qt::AlignVCenter);
  group_row->addWidget(chooser);

  auto* play = new LayoutButton<QPushButton>;
  play->setObjectName(QStringLiteral("PlayButton"));
  SetClasses(*play, QStringLiteral("play"));
  auto* play_stack = new QVBoxLayout(play);
  // 12 on either side leaves the 196 the reason may take, centred under the label. Nothing above
  // or below: the two are centred in the button, which grows past its least height only when
  // their lines need it.
  play_stack->setContentsMargins(12, 0, 12, 0);
  play_stack->setSpacing(1);
  QLabel* play_label =
      MakeText("PlayLabel", QStringLiteral("font-size: 19px; font-weight: 800;"), false);
  play_label->setProperty("display", true);
  QFont spaced = play_label->font();
  spaced.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
  play_label->setFont(spaced);
  play_label->setAlignment(Qt::AlignCenter);
  QLabel* play_as =
      MakeText("PlayAsText", QStringLiteral("font-size: 11.5px; font-weight: 600;"), true);
  play_as->setAlignment(Qt::AlignCenter);
  play_as->setMaximumWidth(196);
  BreakLongWords(*play_as, WordBreaks::kNames);  // a long one-word alias breaks inside
  for (QLabel* l : {play_label, play_as}) {
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  play_stack->addStretch(1);
  play_stack->addWidget(play_label, 0, Qt::AlignHCenter);
  // As wide as the button allows (at most 196, centred), so that it wraps only when it must.
  play_stack->addWidget(play_as);
  play_stack->addStretch(1);
  group_row->addWidget(play);
  row->addWidget(group);
  // The four grow with Play as far as the bar has room: its 92 less the 8 kept under them.
  for (QPushButton* b :
       {full_check, retry, static_cast<QPushButton*>(chooser), static_cast<QPushButton*>(play)}) {
    b->setMaximumHeight(92 - 8);
  }
  // Sized to its content: the progress display takes the rest.
  grid->addWidget(actions, 0, 1, Qt::AlignRight | Qt::AlignVCenter);

  // The popup takes no room in the group: it opens over the window.
  auto* popup = new ChooserPopup(*chooser, group);

  if (binder) {
    binder->Text(*version, "LauncherVersionText");
    binder->LanguageText(*full_check, &Texts::FULL_CHECK);
    binder->Command(*full_check, "FullCheckCommand");
    binder->LanguageText(*retry, &Texts::CHECK_AGAIN);
    binder->Command(*retry, "RetryCommand");
    binder->Visible(*retry, "CanRetry");
    binder->Visible(*group, "IsKilled", true);
    binder->Enabled(*chooser, "CanChoose");
    binder->LanguageTip(*chooser, &Texts::SERVER);
    binder->Text(*chooser_text, "ChooserText");
    binder->Command(*play, "PlayCommand", "CanPlay");
    binder->LanguageText(*play_label, &Texts::PLAY);
    binder->Text(*play_as, "PlayAs");
    binder->LanguageText(popup->Heading(), &Texts::SERVER);
    if (entry) binder->List(popup->Entries(), "ChooserEntries", entry, std::move(entry_made));
  }
  return {bar, popup};
}

}  // namespace kova::ui
