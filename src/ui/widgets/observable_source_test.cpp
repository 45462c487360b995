#include "ui/widgets/observable_source.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <thread>

#include "ui/widgets/main_window.h"
#include "ui/widgets/qt_dispatcher.h"
#include "ui/widgets/ui_test.h"

namespace kova::ui {
namespace {

// A small view model: one text, one flag and one command whose work waits for the test.
class Model : public core::Observable {
 public:
  QString pill = QStringLiteral("Open");
  bool killed = false;
  TaskCompletion<bool> gate;
  int runs = 0;
  core::AsyncCommand website{[this]() -> Task<void> { return Run(); }, nullptr, nullptr};

  void SetPill(QString text) { Set(pill, std::move(text), "PillText"); }
  void SetKilled(bool value) { Set(killed, value, "IsKilled"); }

 private:
  Task<void> Run() {
    ++runs;
    co_await gate.GetTask();
  }
};

class ObservableSourceTest : public QObject {
  Q_OBJECT

 private slots:
  // The generic layer end to end: members by name, a change raised on the UI thread or on a
  // worker, and a command that is disabled while it runs.
  void BindsAViewModelByName() {
    QtDispatcher ui;
    DispatcherScope scope(&ui);
    Model model;
    ObservableSource source(model, ui,
                            []() -> const texts::Texts& { return texts::Texts::English(); });
    source.Member("PillText", [&] { return QVariant(model.pill); });
    source.Member("IsKilled", [&] { return QVariant(model.killed); });
    source.Member("PillVisible", [] { return QVariant(true); });
    source.Command("OpenWebsiteCommand", model.website);
    MainWindow w(&source);
    source.Listen([&](std::string_view m) { w.Changed(m); },
                  [&](std::string_view c) { w.CommandChanged(c); });
    auto* pill = w.findChild<QLabel*>(QStringLiteral("PillText"));
    auto* kill = w.findChild<QWidget*>(QStringLiteral("KillBanner"));
    auto* website = w.findChild<QPushButton*>(QStringLiteral("WebsiteButton"));
    QCOMPARE(pill->text(), QStringLiteral("Open"));
    QVERIFY(kill->isHidden());

    model.SetPill(QStringLiteral("Maintenance"));
    QCOMPARE(pill->text(), QStringLiteral("Maintenance"));

    // Raised on a worker: posted, applied when the UI thread runs its queue.
    std::thread worker([&] { model.SetKilled(true); });
    worker.join();
    QVERIFY(kill->isHidden());
    QCoreApplication::sendPostedEvents();
    QVERIFY(!kill->isHidden());

    QVERIFY(website->isEnabled());
    QTest::mouseClick(website, Qt::LeftButton);
    QCOMPARE(model.runs, 1);
    QVERIFY(!website->isEnabled());  // busy
    model.gate.SetResult(true);
    QCoreApplication::sendPostedEvents();
    QVERIFY(website->isEnabled());
  }

  // The dispatcher runs posted work on the UI thread, in order, after what is queued already.
  void DispatcherPostsInOrder() {
    QtDispatcher ui;
    std::vector<int> order;
    std::thread worker([&] {
      ui.Post([&] { order.push_back(1); });
      ui.Post([&] { order.push_back(2); });
    });
    worker.join();
    ui.Post([&] {
      QVERIFY(ui.OnItsThread());
      order.push_back(3);
    });
    QVERIFY(order.empty());
    QCoreApplication::sendPostedEvents();
    QCOMPARE(order, (std::vector<int>{1, 2, 3}));
  }
};

}  // namespace
}  // namespace kova::ui

KOVA_UI_TEST(kova::ui::ObservableSourceTest)
#include "observable_source_test.moc"
