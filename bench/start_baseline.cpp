// The start benchmark's baseline: a bare Qt Widgets window with one label, in the launcher's
// fonts (loaded from resources as the launcher loads them). When the window is first shown it
// prints "opened <milliseconds since the Unix epoch>" and then idles until it is ended.
#include <QApplication>
#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <cstdio>

namespace {

class Label final : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  void showEvent(QShowEvent* event) override {
    QLabel::showEvent(event);
    if (shown_) return;
    shown_ = true;
    std::printf("opened %lld\n", static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
    std::fflush(stdout);
  }

 private:
  bool shown_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QDirIterator fonts(QStringLiteral(":/fonts"), {QStringLiteral("*.ttf")});
  while (fonts.hasNext()) {
    QFile file(fonts.next());
    if (file.open(QIODevice::ReadOnly)) QFontDatabase::addApplicationFontFromData(file.readAll());
  }
  QFont body(QStringLiteral("Inter"));
  body.setPixelSize(13);
  app.setFont(body);
  Label label(QStringLiteral("Telvora"));
  label.resize(1120, 680);
  label.show();
  return QApplication::exec();
}
