/*
 * Adapts a core::Observable view model to BindingSource: members, setters, commands and lists are
 * registered by name in maps that Read, Write, CanExecute, Execute and Items look up. Model and
 * command change events go through Deliver, which calls the callbacks set by Listen directly on
 * the UI thread and otherwise posts them through the QtDispatcher. Before Listen, deliveries find
 * an empty Notify and do nothing.
 */
#include "ui/widgets/observable_source.h"

#include "ui/widgets/qt_dispatcher.h"

namespace kova::ui {

ObservableSource::ObservableSource(core::Observable& model, QtDispatcher& ui,
                                   std::function<const texts::Texts&()> language)
    : model_(model), ui_(ui), language_(std::move(language)) {
  // The name is copied into a std::string, because the string_view may not outlive the event.
  model_token_ = model_.PropertyChanged.Add([this](const core::Observable&, std::string_view name) {
    Deliver(&member_changed_, std::string(name));
  });
}

ObservableSource::~ObservableSource() {
  *alive_ = false;
  model_.PropertyChanged.Remove(model_token_);
  for (auto& [command, token] : command_tokens_) command->CanExecuteChanged.Remove(token);
  for (auto& remove : list_tokens_) remove();
}

// std::map::emplace keeps an existing entry, so a duplicate name keeps its first getter.
void ObservableSource::Member(std::string name, Getter getter) {
  members_.emplace(std::move(name), std::move(getter));
}

void ObservableSource::Member(std::string name, Getter getter, Setter setter) {
  // The name is copied here before it is moved into members_ on the next line.
  setters_.emplace(name, std::move(setter));
  members_.emplace(std::move(name), std::move(getter));
}

void ObservableSource::Command(std::string name, core::AsyncCommand& command) {
  auto token = command.CanExecuteChanged.Add(
      [this, name](const core::AsyncCommand&) { Deliver(&command_changed_, name); });
  command_tokens_.emplace_back(&command, token);
  commands_.emplace(std::move(name), &command);
}

void ObservableSource::Listen(Notify member_changed, Notify command_changed) {
  member_changed_ = std::move(member_changed);
  command_changed_ = std::move(command_changed);
}

void ObservableSource::Deliver(const Notify* target, std::string name) {
  if (ui_.OnItsThread()) {
    if (*target) (*target)(name);
    return;
  }
  // The name is moved into the task; target is used only after *alive confirms the source still
  // exists.
  ui_.Post([alive = alive_, target, name = std::move(name)] {
    if (*alive && *target) (*target)(name);
  });
}

QVariant ObservableSource::Read(std::string_view member) const {
  auto it = members_.find(member);
  // An unknown member reads as an invalid QVariant.
  return it == members_.end() ? QVariant() : it->second();
}

void ObservableSource::Write(std::string_view member, const QVariant& value) {
  auto it = setters_.find(member);
  if (it != setters_.end()) it->second(value);
}

bool ObservableSource::CanExecute(std::string_view command) const {
  auto it = commands_.find(command);
  // An unknown command reports that it cannot execute.
  return it != commands_.end() && it->second->CanExecute();
}

void ObservableSource::Execute(std::string_view command) {
  auto it = commands_.find(command);
  if (it != commands_.end()) it->second->Execute();
}

}  // namespace kova::ui

namespace kova::ui {

std::vector<std::shared_ptr<BindingSource>> ObservableSource::Items(std::string_view list) const {
  auto it = lists_.find(list);
  // Each call builds a fresh set of item sources from the list's current contents.
  return it == lists_.end() ? std::vector<std::shared_ptr<BindingSource>>{} : it->second();
}

std::shared_ptr<ObservableSource> ObservableSource::ItemSource(
    std::shared_ptr<core::Observable> item) const {
  auto source = std::make_shared<ObservableSource>(*item, ui_, language_);
  // kept_ owns the item, so the model_ reference inside the new source stays valid as long as the
  // source does.
  source->kept_ = std::move(item);
  return source;
}

}  // namespace kova::ui
