#include "ui/widgets/geometry_log.h"

#include <QCoreApplication>
#include <QEvent>
#include <QListWidget>
#include <QTimer>
#include <QWidget>

namespace kova::ui {
namespace {

// The controls the demo uses, by name; the first one showing of each.
constexpr const char* kWatched[] = {"LanguageContinueButton", "AddAccountDialogButton",
                                    "NewAccountName",         "NewAccountPassword",
                                    "AccountRowItem",         "PlayButton",
                                    "CloseButton"};

QString Place(const QWidget& window, const QWidget& widget, const QRect& inside) {
  const QPoint at = widget.mapTo(&window, inside.topLeft());
  return QStringLiteral("%1,%2 %3x%4").arg(at.x()).arg(at.y()).arg(inside.width()).arg(
      inside.height());
}

}  // namespace

GeometryLog::GeometryLog(QWidget& window, Write write)
    : QObject(&window), window_(&window), write_(std::move(write)) {
  QCoreApplication::instance()->installEventFilter(this);
}

bool GeometryLog::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::LayoutRequest: {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (!pending_ && widget && window_ && widget->window() == window_) {
        pending_ = true;
        QTimer::singleShot(0, this, [this] { Report(); });
      }
      break;
    }
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

void GeometryLog::Report() {
  pending_ = false;
  if (!window_ || !window_->isVisible()) return;
  for (const char* name : kWatched) {
    QString place = QStringLiteral("hidden");
    for (QWidget* w : window_->findChildren<QWidget*>(QString::fromLatin1(name))) {
      if (w->isVisible() && w->window() == window_) {
        place = Place(*window_, *w, w->rect());
        break;
      }
    }
    Note(QString::fromLatin1(name), place);
  }
  for (QListWidget* list : window_->findChildren<QListWidget*>(QStringLiteral("LanguageList"))) {
    for (int i = 0; i < list->count(); ++i) {
      QListWidgetItem* item = list->item(i);
      const QString name = QStringLiteral("LanguageRow:") + item->data(Qt::UserRole).toString();
      Note(name, list->isVisible()
                     ? Place(*window_, *list->viewport(), list->visualItemRect(item))
                     : QStringLiteral("hidden"));
    }
  }
}

void GeometryLog::Note(const QString& name, const QString& place) {
  QString& last = last_[name];
  if (last == place) return;
  last = place;
  write_((name + QLatin1Char(' ') + place).toStdString());
}

}  // namespace kova::ui
