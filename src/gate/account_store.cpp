/*
 * Keeps the saved accounts in one JSON file inside the per-user folder. Load stats the file, reads
 * it under a byte cap and parses it strictly. It then turns each element of the "accounts" array
 * into an Account, skipping bad or duplicate entries. A damaged file is renamed aside, while one
 * that cannot be read or moved sets read_only_, which makes Save refuse. Create and Edit check
 * typed fields with AccountRules, seal a password through the protector and return a new Account
 * without saving it; the caller saves the whole list.
 */
#include "gate/account_store.h"

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "base/crypto/base64.h"
#include "base/errors.h"
#include "base/files.h"
#include "base/launcher_log.h"
#include "base/path_text.h"
#include "base/secret_bytes.h"
#include "base/text.h"

namespace kova::gate {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
using texts::Sentence;
using texts::Texts;

// Strict JSON: no comments, no trailing commas (nlohmann's defaults), limited nesting.
std::optional<Json> ParseJson(std::string_view bytes) {
  // Set by the callback below while the parse carries on, and checked only after it ends.
  bool too_deep = false;
  // With 64 nested arrays the innermost opens at depth 63 and passes; a 65th would open at depth
  // 64 and set the flag.
  Json::parser_callback_t depth_check = [&too_deep](int depth, Json::parse_event_t event, Json&) {
    // `depth` counts the containers around the one that opens.
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= AccountStore::kMaxDepth) {
      too_deep = true;
    }
    // Returning true keeps every value, so the callback only watches and never prunes the
    // document.
    return true;
  };
  Json doc = Json::parse(bytes, depth_check, /*allow_exceptions=*/false);
  // With exceptions off, a syntax error, such as text after the value or invalid UTF-8 in a
  // string, gives a discarded value instead of a throw.
  if (doc.is_discarded() || too_deep) return std::nullopt;
  return doc;
}

// One entry of the "accounts" array, or none when it is not valid.
std::optional<Account> ReadEntry(const Json& entry) {
  // Any failed check drops the whole entry, and Load reports it as skipped.
  if (!entry.is_object()) return std::nullopt;
  const auto name = entry.find("name");
  if (name == entry.end() || !name->is_string()) return std::nullopt;
  const std::string& name_text = name->get_ref<const std::string&>();
  // A stored login must pass the same checks as a typed one.
  if (AccountRules::NameProblem(name_text)) return std::nullopt;
  const auto password = entry.find("password");
  if (password == entry.end() || !password->is_string()) return std::nullopt;
  std::string sealed;
  try {
    // Text that is not valid Base64 throws FormatException, which skips this entry instead of
    // failing the whole load.
    sealed = DecodeBase64(password->get_ref<const std::string&>());
  } catch (const FormatException&) {
    return std::nullopt;
  }
  // A password that decodes to no bytes counts as missing.
  if (sealed.empty()) return std::nullopt;
  std::string alias;
  // The alias is optional: a missing, non-string or refused alias leaves it empty but keeps the
  // account.
  const auto alias_it = entry.find("alias");
  if (alias_it != entry.end() && alias_it->is_string() &&
      !AccountRules::AliasProblem(alias_it->get_ref<const std::string&>())) {
    alias = alias_it->get<std::string>();
  }
  return Account(name_text, std::vector<std::uint8_t>(sealed.begin(), sealed.end()),
                 std::move(alias));
}

// "yyyyMMddTHHmmssZ" of a UTC time.
std::string CompactUtc(UtcTime time) {
  // The digits at offsets 0 (four characters) and 5, 8, 11, 14 and 17 (two each) are joined. This
  // drops the dashes, colons and milliseconds, so "yyyy-MM-ddTHH:mm:ss.fffZ" becomes
  // "yyyyMMddTHHmmssZ".
  const std::string full = FormatUtcTimestamp(ToUnixMillis(time));  // yyyy-MM-ddTHH:mm:ss.fffZ
  return full.substr(0, 4) + full.substr(5, 2) + full.substr(8, 2) + "T" + full.substr(11, 2) +
         full.substr(14, 2) + full.substr(17, 2) + "Z";
}

// Logins match ignoring ASCII letter case, the same folding Load applies with AsciiLower to find
// duplicates.
bool SameLogin(const Account& account, std::string_view name) {
  return text::EqualsIgnoreAsciiCase(account.Name(), name);
}

}  // namespace

// The file path is fixed here as accounts.json inside the given folder; the folder itself is
// created only when Save runs.
AccountStore::AccountStore(const Path& per_user_folder, IPasswordProtector& protector,
                           const Clock& clock)
    : folder_(per_user_folder),
      path_(per_user_folder / "accounts.json"),
      protector_(&protector),
      clock_(&clock) {}

std::vector<Account> AccountStore::Load(std::vector<Sentence>& problems) {
  // Cleared on every load, so a later successful Load lifts an earlier read-only state.
  read_only_ = false;
  std::string bytes;
  try {
    const auto info = files::StatNoFollow(path_);
    // No file at all is a first run: no accounts and no problem.
    if (!info) return {};
    // Only a regular file is measured here. Anything else, such as a directory, goes on to the
    // read, whose failure makes the store read-only.
    if (info->type == files::EntryType::kFile && info->size > kMaxFileBytes) {
      SetAside(problems, Sentence::Format(&Texts::SET_ASIDE_TOO_LARGE, kMaxFileBytes));
      return {};
    }
    // The cap also bounds the read itself, since the file can change between the stat and the
    // read.
    bytes = files::ReadFileCapped(path_, kMaxFileBytes);
  } catch (const IOException& e) {
    if (e.Kind() == IoError::kTooLarge) {
      // It grew after it was measured.
      SetAside(problems, Sentence::Format(&Texts::SET_ASIDE_TOO_LARGE, kMaxFileBytes));
    } else {
      // Any other read failure leaves the file where it is and refuses saves for the rest of the
      // run.
      GoReadOnly(problems);
    }
    return {};
  } catch (const UnauthorizedAccessException&) {
    GoReadOnly(problems);
    return {};
  }

  // A parse failure and nesting past kMaxDepth are both set aside as not JSON.
  const std::optional<Json> doc = ParseJson(bytes);
  if (!doc) {
    SetAside(problems, Sentence::Of(&Texts::SET_ASIDE_NOT_JSON));
    return {};
  }
  // The top level must be an object holding an "accounts" array; a bare array, or an object
  // without that array, is set aside.
  const auto list = doc->is_object() ? doc->find("accounts") : doc->end();
  if (!doc->is_object() || list == doc->end() || !list->is_array()) {
    SetAside(problems, Sentence::Of(&Texts::SET_ASIDE_NO_LIST));
    return {};
  }
  std::vector<Account> accounts;
  std::set<std::string> seen;
  // Entries keep their file order. An entry is skipped, with one message each, when it is invalid,
  // when 50 accounts are already kept, or when its lower-cased login was seen before. So the first
  // of "Alpha" and "ALPHA" wins.
  for (const Json& element : *list) {
    std::optional<Account> account = ReadEntry(element);
    if (account && accounts.size() < kMaxAccounts &&
        seen.insert(text::AsciiLower(account->Name())).second) {
      accounts.push_back(std::move(*account));
    } else {
      problems.push_back(Sentence::Of(&Texts::ACCOUNT_SKIPPED));
    }
  }
  return accounts;
}

void AccountStore::SetAside(std::vector<Sentence>& problems, Sentence reason) {
  // For example accounts.json.yyyyMMddTHHmmssZ.unreadable, from the clock's time, in the same
  // folder.
  const std::string name =
      Utf8Of(path_.filename()) + "." + CompactUtc(clock_->UtcNow()) + ".unreadable";
  bool moved = false;
  try {
    // The rename never replaces: a taken name, a false result or a caught exception all leave
    // moved false.
    moved = files::RenameNoReplace(path_, folder_ / PathFromUtf8(name));
  } catch (const IOException&) {
    // Locked or not ours to move: handled below like a name that is taken.
  } catch (const UnauthorizedAccessException&) {
  }
  // A file that could not be moved stays in place, so the store goes read-only instead of letting
  // Save write over it.
  if (!moved) {
    GoReadOnly(problems);
    return;
  }
  // The message carries both the reason and the new file name.
  problems.push_back(Sentence::Format(&Texts::ACCOUNTS_SET_ASIDE, std::move(reason), name));
}

void AccountStore::GoReadOnly(std::vector<Sentence>& problems) {
  read_only_ = true;
  problems.push_back(Sentence::Of(&Texts::ACCOUNTS_READ_ONLY));
}

void AccountStore::Save(std::span<const Account> accounts) const {
  // Refused while read-only, so an unread file is never replaced by a shorter list.
  if (read_only_) {
    throw IOException("the saved accounts were not read this session; not overwriting them");
  }
  // Creates any missing parent folders, so a first save works in a fresh per-user folder.
  files::CreateDirectories(folder_);
  OrderedJson list = OrderedJson::array();
  for (const Account& account : accounts) {
    // ordered_json keeps insertion order: name, password, then alias, which is written only when
    // it is not empty.
    OrderedJson entry = {{"name", account.Name()}, {"password", EncodeBase64(account.Password())}};
    if (!account.Alias().empty()) entry["alias"] = account.Alias();
    list.push_back(std::move(entry));
  }
  const OrderedJson doc = {{"format", 1}, {"accounts", std::move(list)}};
  // Indented by two spaces, with non-ASCII written as UTF-8 rather than escaped; invalid UTF-8 is
  // replaced instead of throwing.
  files::WriteFileAtomic(path_, doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
}

std::vector<std::uint8_t> AccountStore::Seal(std::string_view password) const {
  // The only copy of the plain password made here; it is wiped even when sealing fails.
  const SecretBytes plain = SecretBytes::FromString(password);
  return protector_->Protect(plain.span());
}

std::optional<Account> AccountStore::Create(std::string_view name, std::string_view password,
                                            std::string_view alias, std::span<const Account> saved,
                                            std::optional<Sentence>& problem) const {
  // Trimming comes first, so an alias of only blanks becomes empty and passes.
  const std::string trimmed = AccountRules::TrimAlias(alias);
  // The first problem wins, in this order: login, password, alias, then a duplicate login, then
  // the account limit.
  problem = AccountRules::NameProblem(name);
  if (!problem) problem = AccountRules::PasswordProblem(password);
  if (!problem) problem = AccountRules::AliasProblem(trimmed);
  if (problem) return std::nullopt;
  for (const Account& account : saved) {
    if (SameLogin(account, name)) {
      problem = Sentence::Of(&Texts::ACCOUNT_EXISTS);
      return std::nullopt;
    }
  }
  // Checked after duplicates, so on a full list a duplicate login is still reported as already
  // saved.
  if (saved.size() >= kMaxAccounts) {
    problem = Sentence::Format(&Texts::ACCOUNT_LIMIT, kMaxAccounts);
    return std::nullopt;
  }
  // Sealing runs last, only once every check has passed, and its exceptions reach the caller.
  return Account(std::string(name), Seal(password), trimmed);
}

std::optional<Account> AccountStore::Edit(const Account& account, std::string_view alias,
                                          std::string_view new_password,
                                          std::optional<Sentence>& problem) const {
  // The alias is checked before the password, so a bad alias is reported even when the password is
  // bad too.
  const std::string trimmed = AccountRules::TrimAlias(alias);
  problem = AccountRules::AliasProblem(trimmed);
  if (problem) return std::nullopt;
  // The name and sealed bytes are copied from `account`, so Account::Take on the original accepts
  // the result.
  if (new_password.empty()) return Account(account.Name(), account.Password(), trimmed);
  problem = AccountRules::PasswordProblem(new_password);
  if (problem) return std::nullopt;
  return Account(account.Name(), Seal(new_password), trimmed);
}

}  // namespace kova::gate
