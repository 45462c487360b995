// The place of the controls a person uses, written to the launcher's log as the window lays them
// out, so that a script driving the window (the demo) finds them wherever a language or a state
// puts them, and knows when the window has painted what it logged. Only the demos' builds carry
// it (KOVA_UI_GEOMETRY_LOG), and it writes only when asked for (KOVA_UI_GEOMETRY).
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

class QWidget;

namespace kova::ui {

class GeometryLog : public QObject {
 public:
  // `write` gets one line per change: "<name> <x>,<y> <w>x<h>" in the window's coordinates (with
  // " disabled" after it for a control that takes no click, " selected" for the picked row of a
  // language list), or "<name> hidden"; "focus <name>" when the keyboard focus moves to another of
  // the window's widgets; and "painted" once the window has painted what the lines before it say,
  // so that a picture taken then shows it. A language list's rows are named "LanguageRow:<code>".
  using Write = std::function<void(const std::string&)>;
  GeometryLog(QWidget& window, Write write);

  // Writes what changed since the last report.
  void Report();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Schedule();
  void Note(const QString& name, const QString& place);
  void Painting();
  void Idle();

  QPointer<QWidget> window_;
  Write write_;
  std::map<QString, QString> last_;
  bool pending_ = false;
  // Lines written; how many had been written when the window last began to paint, and when
  // "painted" was last written.
  std::uint64_t noted_ = 0;
  std::uint64_t covered_ = 0;
  std::uint64_t told_ = 0;
};

}  // namespace kova::ui
