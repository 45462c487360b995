/*
 * Builds the text of placeholder messages: Of and Format capture a TextKey, a pointer to a Texts
 * member, in a function that is evaluated again for each language. SentenceArg::Render turns each
 * argument into text for that language, rendering nested Sentences in the same one, and
 * FillPlaceholders puts the results in place.
 */
#include "texts/sentence.h"

#include <charconv>
#include <memory>

namespace kova::texts {

std::string FillPlaceholders(std::string_view format, std::span<const std::string> args) {
  std::string out;
  out.reserve(format.size());
  std::size_t i = 0;
  while (i < format.size()) {
    std::size_t open = format.find('{', i);
    if (open == std::string_view::npos) break;
    out.append(format, i, open - i);
    std::size_t close = format.find('}', open + 1);
    std::size_t index = 0;
    // An item needs one to three characters between its braces, so "{00001}" is copied as written.
    bool is_item = close != std::string_view::npos && close > open + 1 && close - open <= 4;
    if (is_item) {
      auto digits = format.substr(open + 1, close - open - 1);
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
      // from_chars reads unsigned decimal only, so "-1", "x" and "0 " fail, as does an index with
      // no argument.
      is_item = ec == std::errc() && end == digits.data() + digits.size() && index < args.size();
    }
    if (is_item) {
      out += args[index];
      i = close + 1;
    } else {
      out += '{';
      // Only the '{' is copied and scanning resumes after it: "{{0}}" gives "{", then "a" for
      // "{0}", then the trailing "}".
      i = open + 1;
    }
  }
  // Copies the rest after the last item, including the case where the loop stopped because no '{'
  // was left.
  out.append(format, i);
  return out;
}

Sentence Sentence::Of(TextKey key) {
  return Sentence([key](const Texts& texts) { return std::string(texts.*key); });
}

Sentence Sentence::Format(TextKey key, std::vector<SentenceArg> args) {
  // Shared, so that copies of the Sentence do not copy the arguments.
  auto shared = std::make_shared<const std::vector<SentenceArg>>(std::move(args));
  return Sentence([key, shared](const Texts& texts) {
    std::vector<std::string> rendered;
    rendered.reserve(shared->size());
    for (const SentenceArg& arg : *shared) rendered.push_back(arg.Render(texts));
    return FillPlaceholders(texts.*key, rendered);
  });
}

SentenceArg::SentenceArg(const std::filesystem::path& path) {
  // Converts to UTF-8 and copies the bytes into a std::string, independent of the platform's
  // narrow encoding.
  std::u8string utf8 = path.u8string();
  value_ = std::string(utf8.begin(), utf8.end());
}

SentenceArg SentenceArg::Megabytes(double megabytes) { return SentenceArg(Size{megabytes}); }

std::string SentenceArg::Render(const Texts& texts) const {
  if (const auto* text = std::get_if<std::string>(&value_)) return *text;
  if (const auto* size = std::get_if<Size>(&value_)) return texts.Megabytes(size->megabytes);
  // Sentence is the only alternative left, so std::get cannot fail here.
  return std::get<Sentence>(value_)(texts);
}

}  // namespace kova::texts
