// The binder's source over a view model: an Observable whose members are read by name through a
// table of getters, and AsyncCommands by name. Change notifications (on any thread) reach the
// window on the UI thread.
#pragma once

#include <QVariant>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/async_command.h"
#include "core/observable.h"
#include "core/observable_list.h"
#include "ui/widgets/binder.h"

namespace kova::ui {

class QtDispatcher;

class ObservableSource final : public BindingSource {
 public:
  using Getter = std::function<QVariant()>;
  using Setter = std::function<void(const QVariant&)>;
  // Called on the UI thread with the member's or the command's name.
  using Notify = std::function<void(std::string_view)>;

  ObservableSource(core::Observable& model, QtDispatcher& ui,
                   std::function<const texts::Texts&()> language);
  ~ObservableSource() override;
  ObservableSource(const ObservableSource&) = delete;
  ObservableSource& operator=(const ObservableSource&) = delete;

  void Member(std::string name, Getter getter);
  // A member the window also writes (two-way bindings).
  void Member(std::string name, Getter getter, Setter setter);
  void Command(std::string name, core::AsyncCommand& command);
  // A member read from a list: each change of the list is a change of the member.
  void List(std::string name, core::Event<core::ListChange, std::size_t>& changed, Getter getter);
  // Where changes go (the window's Changed and CommandChanged).
  void Listen(Notify member_changed, Notify command_changed);

  QVariant Read(std::string_view member) const override;
  bool CanExecute(std::string_view command) const override;
  void Execute(std::string_view command) override;
  void Write(std::string_view member, const QVariant& value) override;
  const texts::Texts& Language() const override { return language_(); }

 private:
  void Deliver(const Notify* target, std::string name);

  core::Observable& model_;
  QtDispatcher& ui_;
  std::function<const texts::Texts&()> language_;
  std::map<std::string, Getter, std::less<>> members_;
  std::map<std::string, Setter, std::less<>> setters_;
  std::map<std::string, core::AsyncCommand*, std::less<>> commands_;
  std::vector<std::pair<core::AsyncCommand*, core::Event<const core::AsyncCommand&>::Token>>
      command_tokens_;
  std::vector<std::pair<core::Event<core::ListChange, std::size_t>*, std::uint64_t>> list_tokens_;
  core::Observable::PropertyChangedEvent::Token model_token_ = 0;
  Notify member_changed_;
  Notify command_changed_;
  // Posted deliveries check this, so that none runs after the source is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kova::ui
