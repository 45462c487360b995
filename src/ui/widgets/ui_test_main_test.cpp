// Runs every registered QTest class in one headless application.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <QTextDocumentFragment>
#include <QWidget>
#include <cstdio>
#include <map>
#include <vector>

#include "testkit/ui/offscreen_screen.h"
#include "texts/texts.h"
#include "ui/widgets/binder.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/ui_test.h"

namespace kova::ui::test {
namespace {

std::vector<std::function<std::unique_ptr<QObject>()>>& Registry() {
  static std::vector<std::function<std::unique_ptr<QObject>()>> registry;
  return registry;
}

}  // namespace

int Register(std::function<std::unique_ptr<QObject>()> make) {
  Registry().push_back(std::move(make));
  return 0;
}

std::vector<Binder*>& Switches() {
  static std::vector<Binder*> switches;
  return switches;
}

LanguageSwitch::LanguageSwitch(Binder& binder) : binder_(&binder) { Switches().push_back(binder_); }

LanguageSwitch::~LanguageSwitch() { std::erase(Switches(), binder_); }

namespace {

// Lets every layout take in the last changes: posted changes first, then each nested level.
void Settle() {
  for (int round = 0; round < 3; ++round) {
    QCoreApplication::sendPostedEvents();
    for (int pass = 0; pass < 10; ++pass) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    QCoreApplication::processEvents();
  }
}

void ShowLanguage(const std::vector<Binder*>& binders, const QString& code) {
  for (Binder* b : binders) b->Source().Write("SelectedLanguage", code);
  // A source that does not tell its binder of the change (a test's table) is read again.
  for (Binder* b : binders) b->Changed("T");
  Settle();
}

}  // namespace

// The held heights seen so far, by the kind and size of the window, the widget's name and the
// language: with the state that showed each first.
std::map<QString, std::pair<int, QString>>& SeenHeights() {
  static std::map<QString, std::pair<int, QString>> seen;
  return seen;
}

// Compares the held heights of `widget` with those of the same widgets in the first language
// shown and with the same names in earlier states.
void CompareHeights(QWidget& widget, const QString& name, const QString& code,
                    const std::vector<HeldHeight>& first, QStringList& problems) {
  const QWidget& window = *widget.window();
  const QString kind = QStringLiteral("%1 %2x%3 ")
                           .arg(QString::fromLatin1(window.metaObject()->className()))
                           .arg(window.width())
                           .arg(window.height());
  for (const HeldHeight& h : HeldHeights(widget)) {
    for (const HeldHeight& f : first) {
      if (f.widget == h.widget && f.height != h.height) {
        problems << QStringLiteral("%1 [%2]: %3 is %4 high, %5 in the first language shown")
                        .arg(name, code, h.name)
                        .arg(h.height)
                        .arg(f.height);
      }
    }
    auto [at, added] =
        SeenHeights().try_emplace(kind + h.name + QLatin1Char('/') + code, h.height, name);
    if (!added && at->second.first != h.height) {
      problems << QStringLiteral("%1 [%2]: %3 is %4 high, %5 in %6")
                      .arg(name, code, h.name)
                      .arg(h.height)
                      .arg(at->second.first)
                      .arg(at->second.second);
    }
  }
}

void Shot(QWidget& widget, const QString& name) {
  Settle();
  const QString folder = qEnvironmentVariable("KOVA_UI_SHOTS");
  if (!folder.isEmpty()) {
    QDir().mkpath(folder);
    widget.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
  }
  // A window that is not on the screen shows the player nothing (and lays out nothing).
  if (!widget.window()->isVisible()) return;
  QStringList problems;
  for (const QString& p : LayoutProblems(widget)) problems << name + QStringLiteral(": ") + p;

  // Only the binders of the whole tree: an item's binder reads its own item.
  std::vector<Binder*> binders = Switches();
  for (Binder* b : widget.window()->findChildren<Binder*>()) {
    if (b->parent() == widget.window() || b->parent() == &widget) binders.push_back(b);
  }
  if (!binders.empty()) {
    const std::vector<HeldHeight> first = HeldHeights(widget);
    const texts::Texts& shown = binders.front()->Source().Language();
    const bool every_picture =
        !folder.isEmpty() && qEnvironmentVariableIsSet("KOVA_UI_SHOTS_LANGUAGES");
    for (const texts::Texts* language : texts::Texts::All()) {
      const QString code =
          QString::fromUtf8(language->CODE.data(), static_cast<qsizetype>(language->CODE.size()));
      ShowLanguage(binders, code);
      for (const QString& p : LayoutProblems(widget)) {
        problems << QStringLiteral("%1 [%2]: %3").arg(name, code, p);
      }
      CompareHeights(widget, name, code, first, problems);
      if (every_picture) {
        widget.grab().save(folder + QLatin1Char('/') + name + QLatin1Char('-') + code +
                           QStringLiteral(".png"));
      }
    }
    ShowLanguage(binders,
                 QString::fromUtf8(shown.CODE.data(), static_cast<qsizetype>(shown.CODE.size())));
  }
  problems.removeDuplicates();
  if (!problems.isEmpty()) {
    QTest::qFail(qPrintable(problems.join(QLatin1Char('\n'))), __FILE__, __LINE__);
  }
}

QString LineSpacingProblem(QLabel& label, int line_height) {
  const QMargins margins = label.contentsMargins();
  const int widths[] = {150, 220, 300};
  for (int width : widths) {
    const int lines_height = label.heightForWidth(width) - margins.top() - margins.bottom();
    const int least = width == widths[0] ? 2 * line_height : line_height;
    if (lines_height < least || lines_height % line_height != 0) {
      return QStringLiteral("%1: %2 px of text at width %3")
          .arg(label.objectName())
          .arg(lines_height)
          .arg(width);
    }
  }
  return {};
}

QString ShownText(const QLabel& label) {
  QString text = label.textFormat() != Qt::RichText
                     ? label.text()
                     : QTextDocumentFragment::fromHtml(label.text()).toPlainText();
  // The break chances inside long words show as nothing.
  return text.remove(QChar(0x200B));
}

}  // namespace kova::ui::test

int main(int argc, char** argv) {
  // Set here, not by the caller: Wine passes no QT_* variables to a Windows program.
  // On Windows the results would otherwise go to the debugger's output when no console is
  // attached (a redirected run under Wine or a build service).
  qputenv("QT_FORCE_STDERR_LOGGING", "1");
  // Headless, on one screen large enough for the main window at its design size.
  kova::ui::test::LargeOffscreenScreen screen;
  // "--classes" lists the test classes; "--class NAME" runs only that one (a runner can give
  // each class a process of its own). Both are taken out before Qt reads the arguments.
  bool list_classes = false;
  QByteArray only_class;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const QByteArray arg(argv[i]);
    if (arg == "--classes") {
      list_classes = true;
    } else if (arg == "--class" && i + 1 < argc) {
      only_class = argv[++i];
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  QApplication app(count, args.data());
  kova::ui::InstallTheme(app);
  int failed = 0;
  for (auto& make : kova::ui::test::Registry()) {
    std::unique_ptr<QObject> tests = make();
    const QByteArray name = QByteArray(tests->metaObject()->className()).split(':').last();
    if (list_classes) {
      std::printf("%s\n", name.constData());
      continue;
    }
    if (!only_class.isEmpty() && name != only_class) continue;
    failed += QTest::qExec(tests.get(), count, args.data());
  }
  return failed == 0 ? 0 : 1;
}
