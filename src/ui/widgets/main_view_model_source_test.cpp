#include "ui/widgets/main_view_model_source.h"

// The view model's headers come before Qt's, which make "signals" a macro.
// clang-format off
#include "core/composition_root.h"
// clang-format on

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "base/path_text.h"
#include "ui/widgets/dialog_members.h"
#include "ui/widgets/main_window.h"
#include "ui/widgets/observable_source.h"
#include "ui/widgets/qt_dispatcher.h"
#include "ui/widgets/ui_test.h"

namespace kova::ui {
namespace {

class MainViewModelSourceTest : public QObject {
  Q_OBJECT

 private slots:
  // The real view model, as the composition root builds it, bound to the main window: the first
  // start shows the language picker; confirming the language shows the main panel; a notice the
  // model gets appears in the window's list.
  void TheRealViewModelDrivesTheMainWindow() {
    QtDispatcher ui;
    DispatcherScope scope(&ui);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const std::filesystem::path base = PathFromUtf8(folder.path().toStdString());
    core::StartPlan plan;
    plan.per_user_folder = base / "per-user";
    plan.exe_path = base / "launcher" / "Telvora.Test";
    plan.self_update_off = "self-update runs on Windows only";
    core::CompositionRoot::Seams seams;
    seams.ui_culture = "en-GB";
    core::CompositionRoot root(std::move(plan), std::move(seams));
    std::unique_ptr<core::MainViewModel> model = root.MakeMain();
    core::MainViewModel* view_model = model.get();
    ObservableSource source(*model, ui,
                            [view_model]() -> const texts::Texts& { return view_model->T(); });
    AddMainViewModelMembers(source, *model);
    AddDialogMembers(source, *model);
    MainWindow w(&source);
    source.Listen([&](std::string_view m) { w.Changed(m); },
                  [&](std::string_view c) { w.CommandChanged(c); });

    QCOMPARE(w.windowTitle(), QStringLiteral("Telvora"));
    auto* panel = w.Content().findChild<QWidget*>(QStringLiteral("MainPanel"));
    auto* picker = w.Content().findChild<QWidget*>(QStringLiteral("LanguagePicker"));
    QVERIFY(panel->isHidden());
    QVERIFY(!picker->isHidden());
    QCOMPARE(source.Read("LanguageCode").toString(), QStringLiteral("EN"));
    QVERIFY(source.CanExecute("ConfirmLanguageCommand"));

    source.Execute("ConfirmLanguageCommand");
    QTRY_VERIFY(!model->LanguagePickerVisible());
    QTRY_VERIFY(!panel->isHidden());
    QVERIFY(picker->isHidden());

    model->AddNotice(texts::Sentence::Of(&texts::Texts::MAINTENANCE));
    const QString maintenance =
        QString::fromStdString(std::string(texts::Texts::English().MAINTENANCE));
    auto shown = [&] {
      for (QLabel* label : w.Content().findChildren<QLabel*>()) {
        if (label->text() == maintenance && label->isVisibleTo(&w.Content())) return true;
      }
      return false;
    };
    QTRY_VERIFY(shown());
    w.show();
    test::Shot(w, QStringLiteral("main-window-real-view-model"));
  }
};

}  // namespace
}  // namespace kova::ui

KOVA_UI_TEST(kova::ui::MainViewModelSourceTest)
#include "main_view_model_source_test.moc"
