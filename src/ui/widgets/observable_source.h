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

  ObservableSource(core::Observable& model, QtDispatcher& ui,
                   std::function<const texts::Texts&()> language);
  ~ObservableSource() override;
  ObservableSource(const ObservableSource&) = delete;
  ObservableSource& operator=(const ObservableSource&) = delete;

  void Member(std::string name, Getter getter);
  // A member the window also writes (two-way bindings).
  void Member(std::string name, Getter getter, Setter setter);
  void Command(std::string name, core::AsyncCommand& command);
  // A list member: each change of `list` is a change of `name`, and each item is a source of
  // its own made by `item`.
  template <typename T>
  void List(std::string name, const core::ObservableList<T>& list,
            std::function<std::shared_ptr<BindingSource>(const T&)> item) {
    Follow(name, list);
    lists_.emplace(std::move(name), [&list, item = std::move(item)] {
      std::vector<std::shared_ptr<BindingSource>> items;
      for (const T& value : list) items.push_back(item(value));
      return items;
    });
  }
  // Each change of `list` is a change of the member `name`.
  template <typename T>
  void Follow(std::string name, const core::ObservableList<T>& list) {
    auto& changed = const_cast<core::ObservableList<T>&>(list).CollectionChanged;
    auto token = changed.Add(
        [this, name](core::ListChange, std::size_t) { Deliver(&member_changed_, name); });
    list_tokens_.push_back([&changed, token] { changed.Remove(token); });
  }
  // Whether a member, a command or a list of that name is in the table.
  bool Has(std::string_view name) const {
    return members_.contains(name) || commands_.contains(name) || lists_.contains(name);
  }
  // Where changes go (the window's Changed and CommandChanged).
  void Listen(Notify member_changed, Notify command_changed) override;

  QVariant Read(std::string_view member) const override;
  bool CanExecute(std::string_view command) const override;
  void Execute(std::string_view command) override;
  void Write(std::string_view member, const QVariant& value) override;
  const texts::Texts& Language() const override { return language_(); }
  std::vector<std::shared_ptr<BindingSource>> Items(std::string_view list) const override;
  // A source over an item of a list (an account row, a chooser entry) on the same thread; it
  // keeps the item alive.
  std::shared_ptr<ObservableSource> ItemSource(std::shared_ptr<core::Observable> item) const;

 private:
  void Deliver(const Notify* target, std::string name);

  std::shared_ptr<core::Observable> kept_;
  core::Observable& model_;
  QtDispatcher& ui_;
  std::function<const texts::Texts&()> language_;
  std::map<std::string, Getter, std::less<>> members_;
  std::map<std::string, Setter, std::less<>> setters_;
  std::map<std::string, core::AsyncCommand*, std::less<>> commands_;
  std::map<std::string, std::function<std::vector<std::shared_ptr<BindingSource>>()>, std::less<>>
      lists_;
  std::vector<std::function<void()>> list_tokens_;
  std::vector<std::pair<core::AsyncCommand*, core::Event<const core::AsyncCommand&>::Token>>
      command_tokens_;
  core::Observable::PropertyChangedEvent::Token model_token_ = 0;
  Notify member_changed_;
  Notify command_changed_;
  // Posted deliveries check this, so that none runs after the source is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kova::ui
