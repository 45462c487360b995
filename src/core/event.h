// A multicast event whose handler list changes lock-free: adding and removing swap in a new
// immutable list with a compare-and-swap loop, and raising calls a snapshot of it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kova::core {

template <typename... Args>
class Event {
 public:
  using Handler = std::function<void(Args...)>;
  using Token = std::uint64_t;

  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Safe from any thread; the token removes the handler again.
  Token Add(Handler handler) {
    Token token = next_.fetch_add(1);
    Update([&](List& list) { list.push_back(Entry{token, handler}); });
    return token;
  }
  void Remove(Token token) {
    Update([&](List& list) {
      list.erase(std::remove_if(list.begin(), list.end(),
                                [token](const Entry& entry) { return entry.token == token; }),
                 list.end());
    });
  }
  bool HasHandlers() const {
    std::shared_ptr<const List> list = list_.load();
    return list != nullptr && !list->empty();
  }

  // Calls the handlers registered when the raise began, on this thread, in the order added.
  void Raise(Args... args) const {
    std::shared_ptr<const List> list = list_.load();
    if (list == nullptr) return;
    for (const Entry& entry : *list) entry.handler(args...);
  }

 private:
  struct Entry {
    Token token;
    Handler handler;
  };
  using List = std::vector<Entry>;

  template <typename Change>
  void Update(Change change) {
    std::shared_ptr<const List> old = list_.load();
    std::shared_ptr<const List> next;
    do {
      auto copy = old == nullptr ? std::make_shared<List>() : std::make_shared<List>(*old);
      change(*copy);
      next = std::move(copy);
    } while (!list_.compare_exchange_weak(old, next));
  }

  std::atomic<std::shared_ptr<const List>> list_;
  std::atomic<Token> next_{1};
};

}  // namespace kova::core
