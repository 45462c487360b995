// The place of the controls a person uses, written to the launcher's log as the window lays them
// out, so that a script driving the window (the demo) finds them wherever a language or a state
// puts them. Only builds for the test and dev channels carry it, and only when asked for.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <string>

class QWidget;

namespace kova::ui {

class GeometryLog : public QObject {
 public:
  // `write` gets one line per change: "<name> <x>,<y> <w>x<h>" in the window's coordinates, or
  // "<name> hidden". A language list's rows are named "LanguageRow:<code>".
  using Write = std::function<void(const std::string&)>;
  GeometryLog(QWidget& window, Write write);

  // Writes what changed since the last report.
  void Report();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Note(const QString& name, const QString& place);

  QPointer<QWidget> window_;
  Write write_;
  std::map<QString, QString> last_;
  bool pending_ = false;
};

}  // namespace kova::ui
