// Test-only: a view model as the binder sees it, with its members, commands and lists in tables.
#pragma once

#include <QCoreApplication>
#include <QVariant>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "texts/texts.h"
#include "ui/widgets/binder.h"

namespace kova::ui::test {

class FakeSource : public BindingSource {
 public:
  std::map<std::string, QVariant, std::less<>> members;
  std::set<std::string, std::less<>> blocked;  // commands that cannot execute
  std::vector<std::string> executed;
  std::map<std::string, std::vector<std::shared_ptr<FakeSource>>, std::less<>> lists;
  const texts::Texts* language = &texts::Texts::English();
  Notify member_changed;
  Notify command_changed;

  QVariant Read(std::string_view member) const override {
    auto it = members.find(member);
    return it == members.end() ? QVariant() : it->second;
  }
  bool CanExecute(std::string_view command) const override { return !blocked.contains(command); }
  void Execute(std::string_view command) override { executed.emplace_back(command); }
  const texts::Texts& Language() const override { return *language; }
  std::vector<std::shared_ptr<BindingSource>> Items(std::string_view list) const override {
    auto it = lists.find(list);
    if (it == lists.end()) return {};
    return {it->second.begin(), it->second.end()};
  }
  void Listen(Notify member, Notify command) override {
    member_changed = std::move(member);
    command_changed = std::move(command);
  }
  // The language boxes' choice: the language shows at once.
  void Write(std::string_view member, const QVariant& value) override {
    if (member != "SelectedLanguage") return;
    const texts::Texts* chosen = texts::Texts::ForCode(value.toString().toStdString());
    if (chosen == nullptr) return;
    language = chosen;
    Set("SelectedLanguage", value);
  }
  // Sets a member and tells the listener, as the view model's adapter does.
  void Set(const std::string& member, QVariant value) {
    members[member] = std::move(value);
    if (member_changed) member_changed(member);
  }
};

// The main window's members in a ready state.
inline FakeSource Ready() {
  FakeSource s;
  s.members = {{"Title", "Telvora"},        {"BrandMark", "TELVORA"},
               {"LanguageCode", "EN"},      {"MainVisible", true},
               {"PillVisible", true},       {"PillGood", true},
               {"PillText", "Server open"}, {"HeroEyebrow", "INTERLUDE"},
               {"HeroTitle", "Solmere"},    {"HeroLine", "A permanent world."},
               {"NotesVisible", true},      {"CanPlay", true},
               {"CanChoose", true},         {"ChooserText", "Solmere"},
               {"PlayAs", "as Kestrel"},    {"Status", "Ready to play."},
               {"ProgressPercent", 100.0},  {"ProgressPercentText", "100%"},
               {"AccountsEmpty", true},     {"LauncherVersionText", "Launcher 1.4.0"}};
  return s;
}

// Shows `language` in `window` (whose Changed takes the source's notices) and lets its layouts
// take the new texts in.
template <typename Window>
void ShowLanguage(FakeSource& source, Window& window, const texts::Texts* language) {
  source.language = language;
  window.Changed("T");
  for (int pass = 0; pass < 10; ++pass) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  }
}

}  // namespace kova::ui::test
