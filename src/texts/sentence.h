// Messages held as functions of the language, so that what is on show follows a change of
// language, arguments included.
#pragma once

#include <charconv>
#include <concepts>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "texts/texts.h"

namespace kova::texts {

// Replaces each "{n}" of `format` with args[n], in one pass: a replacement is never scanned for
// placeholders again. An item whose index has no argument stays as written; every other
// character, braces included, is copied unchanged.
std::string FillPlaceholders(std::string_view format, std::span<const std::string> args);

class SentenceArg;

// Integers, but not truth values or characters, which would otherwise show as numbers.
template <typename T>
concept WholeNumber = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                      !std::same_as<T, wchar_t> && !std::same_as<T, char8_t> &&
                      !std::same_as<T, char16_t> && !std::same_as<T, char32_t>;

// A message to show: a function from a language's texts to a string. It keeps no language; the
// holder renders it against the current one whenever the display needs the string.
class Sentence {
 public:
  using Render = std::function<std::string(const Texts&)>;

  // The empty text in every language.
  Sentence() = default;
  explicit Sentence(Render render) : render_(std::move(render)) {}

  // One text as it stands.
  static Sentence Of(TextKey key);
  // One text with its placeholders filled; the arguments are captured now and rendered in the
  // language of each evaluation.
  static Sentence Format(TextKey key, std::vector<SentenceArg> args);
  template <typename... Args>
  static Sentence Format(TextKey key, Args&&... args);

  std::string operator()(const Texts& texts) const { return render_ ? render_(texts) : ""; }
  bool empty() const { return !render_; }

 private:
  Render render_;
};

// What fills one placeholder: plain text (a path, a name), a whole number in invariant form, a
// size in megabytes with the language's decimal separator, or a Sentence in the same language.
class SentenceArg {
 public:
  SentenceArg(std::string text) : value_(std::move(text)) {}
  SentenceArg(std::string_view text) : value_(std::string(text)) {}
  SentenceArg(const char* text) : value_(std::string(text)) {}
  // As UTF-8 on every platform (a path's native narrow form is the ANSI code page on Windows).
  SentenceArg(const std::filesystem::path& path);
  template <WholeNumber T>
  SentenceArg(T number) : value_(Whole(number)) {}
  SentenceArg(Sentence sentence) : value_(std::move(sentence)) {}

  static SentenceArg Megabytes(double megabytes);

  std::string Render(const Texts& texts) const;

 private:
  struct Size {
    double megabytes;
  };
  explicit SentenceArg(Size size) : value_(size) {}
  template <WholeNumber T>
  static std::string Whole(T number) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, number);
    return std::string(buf, end);
  }

  std::variant<std::string, Size, Sentence> value_;
};

template <typename... Args>
Sentence Sentence::Format(TextKey key, Args&&... args) {
  std::vector<SentenceArg> list;
  list.reserve(sizeof...(Args));
  (list.emplace_back(std::forward<Args>(args)), ...);
  return Format(key, std::move(list));
}

}  // namespace kova::texts
