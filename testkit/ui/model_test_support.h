// Test-only: the real main view model over saved accounts and settings in a temporary folder,
// bound to a window's widgets through the binding layer on Qt's event loop.
#pragma once

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/dispatcher.h"
#include "base/launcher_log.h"
#include "base/path_text.h"
#include "base/timer_service.h"
#include "gate/account_store.h"
#include "gate/password_protector.h"
#include "ui/widgets/binder.h"
#include "ui/widgets/dialog_members.h"
#include "ui/widgets/observable_source.h"
#include "ui/widgets/qt_dispatcher.h"
#include "ui/widgets/ui_test.h"
#include "ui/widgets/view_model_include.h"

namespace kova::ui::test {

// Lets every layout take in the last changes: each pass settles one level of nested layouts.
// Posted changes (the dispatcher's) are delivered first and again after the layouts, since each
// can post the other.
inline void Settle() {
  for (int round = 0; round < 3; ++round) {
    QCoreApplication::sendPostedEvents();
    for (int pass = 0; pass < 10; ++pass) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    QCoreApplication::processEvents();
  }
}

// The named element of `w`; a missing one ends the tests.
template <typename T = QWidget>
T* Find(QWidget& w, const char* name) {
  auto* found = w.findChild<T*>(name ? QString::fromLatin1(name) : QString());
  if (found == nullptr) qFatal("no element %s", name ? name : "(any)");
  return found;
}

// A binding source that records the commands the widgets run and forwards everything but the
// update and play flows: the fixture's model has no updater or game behind it, and those flows
// are tested with the view model itself.
class RecordingSource final : public BindingSource {
 public:
  explicit RecordingSource(BindingSource& inner) : inner_(inner) {}
  std::vector<std::string> executed;

  QVariant Read(std::string_view member) const override { return inner_.Read(member); }
  bool CanExecute(std::string_view command) const override { return inner_.CanExecute(command); }
  void Execute(std::string_view command) override {
    executed.emplace_back(command);
    if (command == "FullCheckCommand" || command == "RetryCommand" || command == "PlayCommand") {
      return;
    }
    inner_.Execute(command);
  }
  const texts::Texts& Language() const override { return inner_.Language(); }
  void Write(std::string_view member, const QVariant& value) override {
    inner_.Write(member, value);
  }

 private:
  BindingSource& inner_;
};

inline core::GameServer Solmere() {
  return core::GameServer("solmere", "Solmere", {"https://head.example/"},
                          {"https://files.example/"}, true);
}
inline core::GameServer Veyra() {
  return core::GameServer("veyra", "Veyra", {"https://veyra.example/"}, {"https://veyra.example/"},
                          false);
}

class ModelFixture {
 public:
  ModelFixture() = default;

  // Builds the model with `language` saved (none: the first run, the picker shows), and binds
  // `root`'s binder to it.
  core::MainViewModel& Make(const texts::Texts* language = &texts::Texts::English(),
                            std::vector<core::GameServer> servers = {Solmere()}) {
    settings_.SetLanguage(language);
    model_ = std::make_unique<core::MainViewModel>(nullptr, nullptr, nullptr, store_, settings_,
                                                   log_, std::move(servers), timers_, "en-GB");
    source_ = std::make_unique<ObservableSource>(
        *model_, ui_, [this]() -> const texts::Texts& { return model_->T(); });
    AddDialogMembers(*source_, *model_);
    // The main window's own member, for the stand-in main panel.
    source_->Member("MainVisible", [this] { return QVariant(model_->MainVisible()); });
    recording_ = std::make_unique<RecordingSource>(*source_);
    binder_ = std::make_unique<Binder>(*recording_);
    source_->Listen([this](std::string_view m) { binder_->Changed(m); },
                    [this](std::string_view c) { binder_->CommandChanged(c); });
    switch_.emplace(*binder_);
    return *model_;
  }

  Binder& Bind() { return *binder_; }
  ObservableSource& Source() { return *source_; }
  RecordingSource& Recorded() { return *recording_; }
  core::MainViewModel& Model() { return *model_; }
  core::LauncherSettings& Settings() { return settings_; }

  // Saves accounts as (login, alias) before the model loads them.
  void Seed(const std::vector<std::pair<std::string, std::string>>& accounts) {
    std::vector<gate::Account> list;
    std::optional<texts::Sentence> problem;
    for (const auto& [login, alias] : accounts) {
      list.push_back(*store_.Create(login, "secret1", alias, list, problem));
    }
    store_.Save(list);
  }
  // The saved accounts as "login/alias", read back from the file.
  std::vector<std::string> SavedAccounts() {
    gate::AccountStore reader(base_, *protector_);
    std::vector<texts::Sentence> problems;
    std::vector<std::string> out;
    for (const gate::Account& a : reader.Load(problems)) out.push_back(a.Name() + "/" + a.Alias());
    return out;
  }
  // The saved password of `login`, opened again.
  std::string SavedPassword(const std::string& login) {
    gate::AccountStore reader(base_, *protector_);
    std::vector<texts::Sentence> problems;
    for (const gate::Account& a : reader.Load(problems)) {
      if (a.Name() == login) {
        SecretBytes plain = protector_->Unprotect(a.Password());
        return std::string(reinterpret_cast<const char*>(plain.data()), plain.size());
      }
    }
    return {};
  }
  std::string LogText() const {
    std::ifstream in(log_.Path());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  QTemporaryDir dir_;
  std::filesystem::path root_ = PathFromUtf8(dir_.path().toStdString());
  std::filesystem::path base_ = root_ / "base";
  bool made_ = std::filesystem::create_directories(base_);
  QtDispatcher ui_;
  DispatcherScope scope_{&ui_};
  ManualClock clock_;
  TimerService timers_{clock_};
  LauncherLog log_{root_};
  std::unique_ptr<gate::IPasswordProtector> protector_ = gate::UserPasswordProtector(base_);
  gate::AccountStore store_{base_, *protector_};
  core::LauncherSettings settings_{base_, root_ / "Telvora.exe"};
  std::unique_ptr<core::MainViewModel> model_;
  std::unique_ptr<ObservableSource> source_;
  std::unique_ptr<RecordingSource> recording_;
  std::unique_ptr<Binder> binder_;
  std::optional<LanguageSwitch> switch_;
};

}  // namespace kova::ui::test
