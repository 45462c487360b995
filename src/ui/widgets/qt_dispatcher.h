// The view model's dispatcher over Qt's event loop: posted work runs on the thread that owns the
// dispatcher (the UI thread), after what is queued already.
#pragma once

#include <QObject>

#include "base/dispatcher.h"

namespace kova::ui {

class QtDispatcher final : public Dispatcher {
 public:
  // Lives on the calling thread; create it on the UI thread.
  QtDispatcher();
  void Post(std::function<void()> work) override;
  bool OnItsThread() const;

 private:
  QObject context_;
};

}  // namespace kova::ui
