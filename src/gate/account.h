// A saved game account and the rules its fields follow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "texts/sentence.h"

namespace kova::gate {

class Account {
 public:
  Account(std::string name, std::vector<std::uint8_t> password, std::string alias)
      : name_(std::move(name)), password_(std::move(password)), alias_(std::move(alias)) {}

  // The login name; it identifies the account and never changes.
  const std::string& Name() const noexcept { return name_; }
  // The sealed password.
  const std::vector<std::uint8_t>& Password() const noexcept { return password_; }
  // The player's own name for the account, "" when there is none.
  const std::string& Alias() const noexcept { return alias_; }
  // What lists show: the alias, or the login when there is no alias.
  const std::string& Shown() const noexcept { return alias_.empty() ? name_ : alias_; }
  const std::string& ToString() const noexcept { return name_; }

  // Takes over the alias and the sealed password of an edited copy of this account. Throws
  // ArgumentException when the copy has another login (letter case counts).
  void Take(const Account& edited);

 private:
  std::string name_;
  std::vector<std::uint8_t> password_;
  std::string alias_;
};

class AccountRules {
 public:
  AccountRules() = delete;

  static constexpr std::size_t kMaxNameLength = 14;
  static constexpr std::size_t kMaxPasswordLength = 16;
  // In UTF-16 code units.
  static constexpr std::size_t kMaxAliasLength = 24;

  // The problem with a text typed or read as one of the fields, or none when it is acceptable.
  static std::optional<texts::Sentence> NameProblem(std::string_view name);
  static std::optional<texts::Sentence> PasswordProblem(std::string_view password);
  static std::optional<texts::Sentence> AliasProblem(std::string_view alias);

  // Every character from 0x21 to 0x7E (true for the empty text).
  static bool IsPlainAscii(std::string_view text) noexcept;

  // The alias without white space at either end, as adding and editing save it.
  static std::string TrimAlias(std::string_view alias);
};

}  // namespace kova::gate
