// The testkit's own minimal canonical JSON writer, kept apart from the product's encoder so
// that a fault in one cannot cancel itself out in a round trip through the other. Text is
// UTF-8; object keys are kept in a byte-ordered map, which for UTF-8 is code-point order.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace kova::testkit {

class TkJson {
 public:
  using Object = std::map<std::string, TkJson>;
  using Array = std::vector<TkJson>;

  TkJson() = default;  // null
  TkJson(bool b) : v_(b) {}
  TkJson(int i) : v_(static_cast<std::int64_t>(i)) {}
  TkJson(std::int64_t i) : v_(i) {}
  TkJson(const char* s) : v_(std::string(s)) {}
  TkJson(std::string s) : v_(std::move(s)) {}
  TkJson(Array a) : v_(std::move(a)) {}
  TkJson(Object o) : v_(std::move(o)) {}

  // Sets a member (the value becomes an object if it was null).
  TkJson& Set(const std::string& key, TkJson value);

  // Canonical bytes with the final "\n".
  std::string Write() const;
  void WriteTo(std::string& out) const;

 private:
  std::variant<std::monostate, bool, std::int64_t, std::string, Array, Object> v_;
};

}  // namespace kova::testkit
