#include "ui/widgets/qt_dispatcher.h"

#include <QMetaObject>
#include <QThread>

namespace kova::ui {

QtDispatcher::QtDispatcher() = default;

void QtDispatcher::Post(std::function<void()> work) {
  // Queued even on the UI thread, so that the work runs after what is queued already.
  QMetaObject::invokeMethod(&context_, std::move(work), Qt::QueuedConnection);
}

bool QtDispatcher::OnItsThread() const { return QThread::currentThread() == context_.thread(); }

}  // namespace kova::ui
