// Test-only: a main view model over real settings, log and saved accounts in a temporary folder,
// a manual clock and a manual dispatcher.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "core/main_view_model.h"
#include "testkit/release/head_builder.h"
#include "testkit/release/release_builder.h"
#include "testkit/tasks/manual_dispatcher.h"
#include "testkit/updater/test_folder.h"

namespace kova::core::test_support {

namespace fs = std::filesystem;

// Seals by flipping bits behind a marker byte, so that sealed bytes never equal the plain ones.
class MemoryProtector final : public gate::IPasswordProtector {
 public:
  // When set, Protect throws before it seals anything, so a test can make saving a password fail.
  bool fail = false;
  // Puts one marker byte first, then each plain byte XORed with a fixed byte: plain {0x00, 0x5A}
  // seals to {0xA5, 0x5A, 0x00}.
  std::vector<std::uint8_t> Protect(std::span<const std::uint8_t> plain) override {
    if (fail) throw IOException("sealing failed");
    std::vector<std::uint8_t> sealed{0xA5};
    for (std::uint8_t b : plain) sealed.push_back(b ^ 0x5A);
    return sealed;
  }
  // Expects bytes that Protect produced: it drops the first byte and XORs the rest with the same
  // fixed byte, which gives back the plain bytes.
  SecretBytes Unprotect(std::span<const std::uint8_t> sealed) override {
    SecretBytes plain(sealed.size() - 1);
    for (std::size_t i = 1; i < sealed.size(); ++i) plain.data()[i - 1] = sealed[i] ^ 0x5A;
    return plain;
  }
};

// Records the names an observable raises while it lives.
class Raised {
 public:
  // Subscribes at construction, so only the names raised after this point are recorded.
  explicit Raised(Observable& source) : source_(&source) {
    token_ = source.PropertyChanged.Add(
        [this](const Observable&, std::string_view name) { names_.emplace_back(name); });
  }
  // Unsubscribes through the pointer it kept, so the source has to outlive this recorder.
  ~Raised() { source_->PropertyChanged.Remove(token_); }
  const std::vector<std::string>& Names() const { return names_; }
  bool Has(std::string_view name) const {
    for (const auto& n : names_) {
      if (n == name) return true;
    }
    return false;
  }
  void Clear() { names_.clear(); }

 private:
  Observable* source_;
  Observable::PropertyChangedEvent::Token token_;
  std::vector<std::string> names_;
};

// A server whose head and content hosts differ.
inline GameServer Solmere() {
  return GameServer("solmere", "Solmere", {"https://head.example/"}, {"https://files.example/"},
                    true);
}
// A server that uses one host for both head and content.
inline GameServer Veyra() {
  return GameServer("veyra", "Veyra", {"https://veyra.example/"}, {"https://veyra.example/"},
                    false);
}

class ViewModelFixture {
 public:
  ViewModelFixture() { fs::create_directories(base_); }

  // Gives the model no game starter and no head watcher, and hands it updates_ as it stands when
  // called.
  std::unique_ptr<MainViewModel> Make(std::vector<GameServer> servers = {Solmere()},
                                      std::string_view culture = "en-GB") {
    auto model = std::make_unique<MainViewModel>(updates_, nullptr, nullptr, store_, settings_,
                                                 log_, std::move(servers), timers_, culture);
    // Records each link the model asks to open and reports it opened, so tests read opened_ and no
    // link is actually opened.
    model->OpenLink = [this](const std::string& link) {
      opened_.push_back(link);
      return true;
    };
    return model;
  }

  // Saves accounts as (login, alias) before the model loads them.
  void Seed(const std::vector<std::pair<std::string, std::string>>& accounts) {
    std::vector<gate::Account> list;
    std::optional<texts::Sentence> problem;
    for (const auto& [login, alias] : accounts) {
      // Each account gets the same password, and Create sees the accounts made so far; the problem
      // it reports is ignored.
      list.push_back(*store_.Create(login, "secret1", alias, list, problem));
    }
    // A single save after all are created, so the file holds the whole list.
    store_.Save(list);
  }
  // The saved accounts as "login/alias", read back from the file.
  std::vector<std::string> SavedAccounts() {
    // A second store over the same folder and protector reads what was written to disk, not what
    // the model holds in memory.
    gate::AccountStore reader(base_, protector_);
    std::vector<texts::Sentence> problems;
    std::vector<std::string> out;
    for (const gate::Account& a : reader.Load(problems)) out.push_back(a.Name() + "/" + a.Alias());
    return out;
  }
  // The saved password of `login`, opened again.
  std::string SavedPassword(const std::string& login) {
    gate::AccountStore reader(base_, protector_);
    std::vector<texts::Sentence> problems;
    for (const gate::Account& a : reader.Load(problems)) {
      if (a.Name() == login) {
        SecretBytes plain = protector_.Unprotect(a.Password());
        return std::string(reinterpret_cast<const char*>(plain.data()), plain.size());
      }
    }
    return {};
  }
  std::string LogText() const {
    std::ifstream in(log_.Path());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static updater::Head HeadOf(bool maintenance = false,
                              std::map<std::string, std::string> worlds = {}) {
    testkit::HeadSpec wanted;
    wanted.maintenance = maintenance;
    // Format 2 is asked for only when world states are given; without them the builder's default
    // format is used.
    if (!worlds.empty()) wanted.format = 2;  // world states came with the second format
    wanted.worlds = std::move(worlds);
    return updater::KovaHead::Parse(testkit::BuildHead(wanted));
  }
  static updater::WorldList WorldsOf(std::vector<testkit::WorldSpec> worlds) {
    testkit::WorldListSpec wanted;
    wanted.worlds = std::move(worlds);
    return updater::WorldList::Parse(testkit::BuildWorldList(wanted));
  }

 protected:
  // The order of these members matters: each one is built from those declared above it (base_ from
  // root_, timers_ from clock_, store_ from base_ and protector_).
  updater::TestFolder root_;
  fs::path base_ = root_.path() / "base";
  testkit::ManualDispatcher dispatcher_;
  ManualClock clock_;
  TimerService timers_{clock_};
  LauncherLog log_{root_.path()};
  MemoryProtector protector_;
  gate::AccountStore store_{base_, protector_};
  LauncherSettings settings_{base_, root_.path() / "Telvora.exe"};
  std::vector<std::string> opened_;
  // Empty unless a test sets it, in which case Make passes a null update runner.
  std::shared_ptr<IUpdateRunner> updates_;  // what Make hands the model
};

// Folder protection that gives scripted answers in order (the last one repeats) and records
// each call. An answer may throw.
class ScriptedFolderAcl final : public acl::IFolderAcl {
 public:
  struct Call {
    std::string folder;
    std::optional<std::int64_t> release;  // the manifest's version
    bool shared = false;
  };
  using Answer = std::function<acl::FolderAclResult()>;

  // At least one answer is needed, since a call always picks one.
  explicit ScriptedFolderAcl(std::vector<Answer> answers) : answers_(std::move(answers)) {}
  static Answer Gives(acl::FolderProtection state, std::string message = "as planned",
                      std::optional<std::string> owner = std::nullopt,
                      std::vector<std::string> notes = {}) {
    return [=] { return acl::FolderAclResult(state, message, owner, notes); };
  }

  acl::FolderAclResult ProtectAsync(std::string_view folder, const updater::Manifest* release,
                                    bool shared, const CancelToken&) override {
    Answer answer;
    {
      std::lock_guard lock(mu_);
      // The call is recorded before its answer runs, so a call whose answer throws is still
      // counted.
      calls_.push_back({std::string(folder),
                        release ? std::optional<std::int64_t>(release->Version()) : std::nullopt,
                        shared});
      // The n-th call takes answer n, and later calls keep the last one: with 3 answers, calls 3,
      // 4 and 5 all take the third.
      answer = answers_[std::min(calls_.size(), answers_.size()) - 1];
    }
    // The answer runs outside the lock, so an answer that throws leaves the mutex free.
    return answer();
  }
  std::string Recheck(std::string_view) override { return ""; }
  // Returns a copy taken under the lock, so it can be read while calls are still arriving.
  std::vector<Call> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Answer> answers_;
  std::vector<Call> calls_;
};

// A self-update service with one scripted answer (which may throw); counts its calls.
class ScriptedSelfUpdates final : public ISelfUpdateService {
 public:
  explicit ScriptedSelfUpdates(std::function<SelfUpdateCheck()> answer)
      : answer_(std::move(answer)) {}
  SelfUpdateCheck CheckAsync(const CancelToken&) override {
    ++calls;
    return answer_();
  }
  // Forwards to the other overload, so calls counts both overloads and the progress callback is
  // never used.
  SelfUpdateCheck CheckAsync(const CancelToken& token, Progress) override {
    return CheckAsync(token);
  }
  std::atomic<int> calls{0};

 private:
  std::function<SelfUpdateCheck()> answer_;
};

}  // namespace kova::core::test_support
