#include "gate/account.h"

#include "base/errors.h"
#include "base/launcher_log.h"
#include "base/text.h"

namespace kova::gate {
namespace {

using texts::Sentence;
using texts::Texts;

constexpr char16_t kReplacementCharacter = 0xFFFD;

// The rules that logins and passwords share: required, at most `max` characters, plain ASCII.
std::optional<Sentence> PlainProblem(std::string_view value, std::size_t max,
                                     texts::TextKey required, texts::TextKey too_long,
                                     texts::TextKey characters) {
  if (value.empty()) return Sentence::Of(required);
  // Characters as the player counts them (UTF-16 units), not the bytes of their UTF-8 form.
  if (value.size() > max && text::Utf16Length(value) > max) return Sentence::Format(too_long, max);
  if (!AccountRules::IsPlainAscii(value)) return Sentence::Of(characters);
  return std::nullopt;
}

bool IsWhiteUnit(char16_t unit) { return text::IsWhiteSpace(unit); }

}  // namespace

void Account::Take(const Account& edited) {
  if (edited.name_ != name_) throw ArgumentException("an edit keeps the login (parameter edited)");
  alias_ = edited.alias_;
  password_ = edited.password_;
}

std::optional<Sentence> AccountRules::NameProblem(std::string_view name) {
  return PlainProblem(name, kMaxNameLength, &Texts::LOGIN_REQUIRED, &Texts::LOGIN_TOO_LONG,
                      &Texts::LOGIN_CHARACTERS);
}

std::optional<Sentence> AccountRules::PasswordProblem(std::string_view password) {
  return PlainProblem(password, kMaxPasswordLength, &Texts::PASSWORD_REQUIRED,
                      &Texts::PASSWORD_TOO_LONG, &Texts::PASSWORD_CHARACTERS);
}

std::optional<Sentence> AccountRules::AliasProblem(std::string_view alias) {
  if (alias.empty()) return std::nullopt;
  // Invalid UTF-8 becomes U+FFFD here and is refused with it.
  const std::u16string units = text::Utf8ToUtf16(alias);
  if (units.size() > kMaxAliasLength) {
    return Sentence::Format(&Texts::ALIAS_TOO_LONG, kMaxAliasLength);
  }
  for (char16_t unit : units) {
    if (LauncherLog::IsOdd(unit) || unit == kReplacementCharacter) {
      return Sentence::Of(&Texts::ALIAS_CONTROL_CHARACTERS);
    }
  }
  if (IsWhiteUnit(units.front()) || IsWhiteUnit(units.back())) {
    return Sentence::Of(&Texts::ALIAS_CONTROL_CHARACTERS);
  }
  return std::nullopt;
}

bool AccountRules::IsPlainAscii(std::string_view text) noexcept {
  for (char c : text) {
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

std::string AccountRules::TrimAlias(std::string_view alias) {
  const std::u16string units = text::Utf8ToUtf16(alias);
  std::size_t first = 0;
  std::size_t end = units.size();
  while (first < end && IsWhiteUnit(units[first])) ++first;
  while (end > first && IsWhiteUnit(units[end - 1])) --end;
  // Untouched when nothing was trimmed, so that bytes the conversion would replace stay for
  // AliasProblem to refuse.
  if (first == 0 && end == units.size()) return std::string(alias);
  return text::Utf16ToUtf8(std::u16string_view(units).substr(first, end - first));
}

}  // namespace kova::gate
