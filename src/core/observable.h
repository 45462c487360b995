// The base of every object the window binds: it tells its listeners which member changed.
#pragma once

#include <cmath>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/event.h"

namespace kova::core {

class Observable {
 public:
  using PropertyChangedEvent = Event<const Observable&, std::string_view>;

  virtual ~Observable() = default;

  // Handlers receive the sender and the changed member's name ("PillText"), on the raising thread.
  PropertyChangedEvent PropertyChanged;

  // Tells the listeners that `name` changed.
  void Raise(std::string_view name) {
    if (PropertyChanged.HasHandlers()) PropertyChanged.Raise(*this, name);
  }

 protected:
  Observable() = default;

  // Stores `value` and raises `name` unless the field already equals it; true when it changed.
  template <typename T, typename U>
  bool Set(T& field, U&& value, std::string_view name) {
    if (SameValue(field, value)) return false;
    field = std::forward<U>(value);
    Raise(name);
    return true;
  }

 private:
  // The type's own equality, except that NaN equals NaN: a NaN progress set twice raises once.
  template <typename T, typename U>
  static bool SameValue(const T& field, const U& value) {
    if constexpr (std::is_floating_point_v<T>) {
      T other = static_cast<T>(value);
      return field == other || (std::isnan(field) && std::isnan(other));
    } else {
      return field == value;
    }
  }
};

}  // namespace kova::core
