// The player's saved accounts in "accounts.json" of the per-user folder. Passwords are stored
// only sealed (IPasswordProtector). Loading forgives: a damaged file is set aside and the
// launcher starts without accounts, a bad entry is skipped, and a file that cannot be read at
// all makes the store read-only for the run, so that a passing read error never leads to the
// saved accounts being overwritten.
//
//   AccountStore store(per_user_folder, protector);
//   std::vector<Sentence> problems;
//   std::vector<Account> accounts = store.Load(problems);
//   std::optional<Sentence> problem;
//   if (auto added = store.Create(name, password, alias, accounts, problem)) {
//     accounts.push_back(*added);
//     store.Save(accounts);
//   }
//
// Not thread-safe: the view model calls it from the UI thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "gate/account.h"
#include "gate/password_protector.h"
#include "texts/sentence.h"

namespace kova::gate {

class AccountStore {
 public:
  using Path = std::filesystem::path;

  static constexpr std::size_t kMaxAccounts = 50;
  static constexpr std::uint64_t kMaxFileBytes = 262144;
  static constexpr int kMaxDepth = 64;

  // `protector` and `clock` (which names set-aside files) must outlive the store.
  AccountStore(const Path& per_user_folder, IPasswordProtector& protector,
               const Clock& clock = RealClock::Instance());

  const Path& path() const noexcept { return path_; }
  // Reading the file failed this run: changes are refused until the launcher restarts.
  bool ReadOnly() const noexcept { return read_only_; }

  // The saved accounts; appends a message to `problems` for each problem met.
  std::vector<Account> Load(std::vector<texts::Sentence>& problems);
  // Writes the whole file atomically. Throws IOException while ReadOnly, and passes on every
  // failure of the write (the file is then the old one or the new one, never a mix).
  void Save(std::span<const Account> accounts) const;

  // A new account with a sealed password, or none with `problem` set. Adds it to no list and
  // saves nothing; a sealing failure is thrown.
  std::optional<Account> Create(std::string_view name, std::string_view password,
                                std::string_view alias, std::span<const Account> saved,
                                std::optional<texts::Sentence>& problem) const;
  // An edited copy (the caller applies it with Account::Take and saves), or none with `problem`
  // set. An empty new password keeps the sealed one.
  std::optional<Account> Edit(const Account& account, std::string_view alias,
                              std::string_view new_password,
                              std::optional<texts::Sentence>& problem) const;

 private:
  void SetAside(std::vector<texts::Sentence>& problems, texts::Sentence reason);
  void GoReadOnly(std::vector<texts::Sentence>& problems);
  std::vector<std::uint8_t> Seal(std::string_view password) const;

  Path folder_;
  Path path_;
  IPasswordProtector* protector_;
  const Clock* clock_;
  bool read_only_ = false;
};

}  // namespace kova::gate
