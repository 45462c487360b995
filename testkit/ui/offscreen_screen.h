// Test-only: the headless platform with one screen large enough for the main window at its design
// size (the default offscreen screen is smaller, and the window would fit itself into it).
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace kova::ui::test {

// Made before the application object: picks the offscreen platform with that screen unless
// another platform is asked for. The screen's file lives as long as this object.
class LargeOffscreenScreen {
 public:
  LargeOffscreenScreen() {
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    if ((platform.isEmpty() || platform == QStringLiteral("offscreen")) && folder_.isValid()) {
      // Named relative to the working folder: the platform's arguments are separated by colons,
      // so a Windows path with its drive letter cannot be one.
      const QString config =
          QDir::current().relativeFilePath(folder_.filePath(QStringLiteral("screen.json")));
      QFile file(config);
      if (file.open(QIODevice::WriteOnly)) {
        file.write(R"({"screens": [{"name": "main", "x": 0, "y": 0, "width": 1920, "height": 1080,
                  "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        file.close();
        qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toUtf8());
      }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  LargeOffscreenScreen(const LargeOffscreenScreen&) = delete;
  LargeOffscreenScreen& operator=(const LargeOffscreenScreen&) = delete;

 private:
  QTemporaryDir folder_{QDir::current().filePath(QStringLiteral("ui-screen-XXXXXX"))};
};

}  // namespace kova::ui::test
