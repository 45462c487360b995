// Test-only: the headless platform with one screen large enough for the main window at its design
// size (the default offscreen screen is smaller, and the window would fit itself into it).
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <optional>

namespace kova::ui::test {

// Made before the application object: picks the offscreen platform with that screen unless
// another platform is asked for. The screen's file lives as long as this object, and when it goes
// the platform variable is as it was before, so that a later instance in the same process (after
// the application object is gone) starts from the same place.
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
  ~LargeOffscreenScreen() {
    if (earlier_) {
      qputenv("QT_QPA_PLATFORM", *earlier_);
    } else {
      qunsetenv("QT_QPA_PLATFORM");
    }
  }
  LargeOffscreenScreen(const LargeOffscreenScreen&) = delete;
  LargeOffscreenScreen& operator=(const LargeOffscreenScreen&) = delete;

 private:
  // The variable's value before this object changed it; none when it was not set.
  const std::optional<QByteArray> earlier_ =
      qEnvironmentVariableIsSet("QT_QPA_PLATFORM")
          ? std::optional<QByteArray>(qgetenv("QT_QPA_PLATFORM"))
          : std::nullopt;
  QTemporaryDir folder_{QDir::current().filePath(QStringLiteral("ui-screen-XXXXXX"))};
};

}  // namespace kova::ui::test
