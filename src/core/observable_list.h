// A list the window shows as rows: it tells its listeners where it changed.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "core/event.h"

namespace kova::core {

enum class ListChange { kReset = 0, kAdded = 1, kRemoved = 2, kReplaced = 3 };

template <typename T>
class ObservableList {
 public:
  // The change and the index it happened at (0 for a reset).
  Event<ListChange, std::size_t> CollectionChanged;

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const T& operator[](std::size_t index) const { return items_[index]; }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  const std::vector<T>& Items() const { return items_; }

  void Add(T item) {
    items_.push_back(std::move(item));
    CollectionChanged.Raise(ListChange::kAdded, items_.size() - 1);
  }
  void RemoveAt(std::size_t index) {
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
    CollectionChanged.Raise(ListChange::kRemoved, index);
  }
  void Replace(std::size_t index, T item) {
    items_[index] = std::move(item);
    CollectionChanged.Raise(ListChange::kReplaced, index);
  }
  void Clear() {
    items_.clear();
    CollectionChanged.Raise(ListChange::kReset, 0);
  }

 private:
  std::vector<T> items_;
};

}  // namespace kova::core
