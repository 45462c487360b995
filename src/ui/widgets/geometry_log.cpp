#include "ui/widgets/geometry_log.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEvent>
#include <QListWidget>
#include <QTimer>
#include <QWidget>

namespace kova::ui {
namespace {

// The controls the demo uses or waits for, by name; the first one showing of each.
constexpr const char* kWatched[] = {
    "LanguageContinueButton", "AddAccountDialogButton", "NewAccountName",    "NewAccountPassword",
    "AccountRowItem",         "PlayButton",             "CloseButton",       "Progress",
    "FullCheckButton",        "TpmContinueButton",      "PlayMessageBanner"};

QString Place(const QWidget& window, const QWidget& widget, const QRect& inside) {
  const QPoint at = widget.mapTo(&window, inside.topLeft());
  return QStringLiteral("%1,%2 %3x%4").arg(at.x()).arg(at.y()).arg(inside.width()).arg(
      inside.height());
}

}  // namespace

GeometryLog::GeometryLog(QWidget& window, Write write)
    : QObject(&window), window_(&window), write_(std::move(write)) {
  QCoreApplication::instance()->installEventFilter(this);
  // "painted" waits until the thread has nothing left to do: the paint is over and the window's
  // picture handed on (a windowing layer that passes pictures on when the thread goes idle, as
  // Wine's does, has passed it on by then).
  connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
          &GeometryLog::Idle);
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now && window_ && now->window() == window_) Note(QStringLiteral("focus"), now->objectName());
  });
  // A row picked on a language list changes no place.
  for (QListWidget* list : window.findChildren<QListWidget*>(QStringLiteral("LanguageList"))) {
    connect(list, &QListWidget::itemSelectionChanged, this, &GeometryLog::Schedule);
  }
}

bool GeometryLog::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::LayoutRequest:
    case QEvent::EnabledChange: {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (widget && window_ && widget->window() == window_) Schedule();
      break;
    }
    case QEvent::Paint: {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (widget && window_ && widget->window() == window_) Painting();
      break;
    }
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

void GeometryLog::Schedule() {
  if (pending_) return;
  pending_ = true;
  QTimer::singleShot(0, this, [this] {
    if (pending_) Report();
  });
}

void GeometryLog::Painting() {
  // A change not reported yet is drawn by this paint: its lines come first.
  if (pending_) Report();
  covered_ = noted_;
}

void GeometryLog::Idle() {
  // Lines written since the last paint began wait for the next one.
  if (noted_ != covered_ || covered_ == told_) return;
  told_ = covered_;
  write_("painted");
}

void GeometryLog::Report() {
  pending_ = false;
  if (!window_ || !window_->isVisible()) return;
  for (const char* name : kWatched) {
    QString place = QStringLiteral("hidden");
    for (QWidget* w : window_->findChildren<QWidget*>(QString::fromLatin1(name))) {
      if (w->isVisible() && w->window() == window_) {
        place = Place(*window_, *w, w->rect());
        if (!w->isEnabled()) place += QStringLiteral(" disabled");
        break;
      }
    }
    Note(QString::fromLatin1(name), place);
  }
  for (QListWidget* list : window_->findChildren<QListWidget*>(QStringLiteral("LanguageList"))) {
    for (int i = 0; i < list->count(); ++i) {
      QListWidgetItem* item = list->item(i);
      const QString name = QStringLiteral("LanguageRow:") + item->data(Qt::UserRole).toString();
      QString place = QStringLiteral("hidden");
      if (list->isVisible()) {
        place = Place(*window_, *list->viewport(), list->visualItemRect(item));
        if (item->isSelected()) place += QStringLiteral(" selected");
      }
      Note(name, place);
    }
  }
}

void GeometryLog::Note(const QString& name, const QString& place) {
  QString& last = last_[name];
  if (last == place) return;
  last = place;
  ++noted_;
  write_((name + QLatin1Char(' ') + place).toStdString());
}

}  // namespace kova::ui
