// Test-only: a main view model over real settings, log and saved accounts in a temporary folder,
// a manual clock and a manual dispatcher.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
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
  // Setting `fail` makes Protect throw IOException so tests can reach the sealing-failure path;
  // Unprotect ignores it and always unseals.
  bool fail = false;
  std::vector<std::uint8_t> Protect(std::span<const std::uint8_t> plain) override {
    if (fail) throw IOException("sealing failed");
    // Sealed output is always one byte longer than the plain input: the marker byte first, then
    // each plain byte XORed, so three plain bytes seal to four.
    std::vector<std::uint8_t> sealed{0xA5};
    for (std::uint8_t b : plain) sealed.push_back(b ^ 0x5A);
    return sealed;
  }
  SecretBytes Unprotect(std::span<const std::uint8_t> sealed) override {
    // Inverse of Protect: it skips the first byte without checking it and XORs the rest back, so
    // sealing then unsealing returns the plain bytes.
    SecretBytes plain(sealed.size() - 1);
    for (std::size_t i = 1; i < sealed.size(); ++i) plain.data()[i - 1] = sealed[i] ^ 0x5A;
    return plain;
  }
};

// Records the names an observable raises while it lives.
class Raised {
 public:
  // The handler captures this, so a Raised must stay where it was built; the destructor removes
  // the handler by its token.
  explicit Raised(Observable& source) : source_(&source) {
    token_ = source.PropertyChanged.Add(
        [this](const Observable&, std::string_view name) { names_.emplace_back(name); });
  }
  // Uses source_, so the observed object must outlive this recorder.
  ~Raised() { source_->PropertyChanged.Remove(token_); }
  const std::vector<std::string>& Names() const { return names_; }
  // Names keeps every raise in order, duplicates included; Has only asks whether any of them
  // matches exactly.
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

// The two servers differ in their URL lists and their last constructor flag (true here, false for
// Veyra); Veyra uses one host for both lists.
inline GameServer Solmere() {
  return GameServer("solmere", "Solmere", {"https://head.example/"}, {"https://files.example/"},
                    true);
}
inline GameServer Veyra() {
  return GameServer("veyra", "Veyra", {"https://veyra.example/"}, {"https://veyra.example/"},
                    false);
}

// Members are declared in the order they must be built: root_ before base_, which derives from it;
// clock_ before timers_; protector_ before store_.
class ViewModelFixture {
 public:
  // The base folder exists before any model or store writes into it.
  ViewModelFixture() { fs::create_directories(base_); }

  std::unique_ptr<MainViewModel> Make(std::vector<GameServer> servers = {Solmere()},
                                      std::string_view culture = "en-GB") {
    // The model holds the fixture's store, settings, log and timer service, so it must not outlive
    // the fixture; by default it gets the single Solmere server and culture "en-GB".
    auto model = std::make_unique<MainViewModel>(nullptr, nullptr, nullptr, store_, settings_, log_,
                                                 std::move(servers), timers_, culture);
    // Links are recorded in opened_ instead of opened, and every link reports success.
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
      // Each account gets the password "secret1"; passing the growing list lets Create see the
      // accounts seeded before it.
      list.push_back(*store_.Create(login, "secret1", alias, list, problem));
    }
    // One save after all accounts are created, so the file holds them all before Make loads them.
    store_.Save(list);
  }
  // The saved accounts as "login/alias", read back from the file.
  std::vector<std::string> SavedAccounts() {
    // A separate reader over the same folder and protector shows what the file holds, not what
    // store_ has in memory; load problems are dropped.
    gate::AccountStore reader(base_, protector_);
    std::vector<texts::Sentence> problems;
    std::vector<std::string> out;
    for (const gate::Account& a : reader.Load(problems)) out.push_back(a.Name() + "/" + a.Alias());
    return out;
  }
  std::string LogText() const {
    // Reads the whole log file as it stands at the moment of the call.
    std::ifstream in(log_.Path());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static updater::Head HeadOf(bool maintenance = false,
                              std::map<std::string, std::string> worlds = {}) {
    testkit::HeadSpec wanted;
    wanted.maintenance = maintenance;
    if (!worlds.empty()) wanted.format = 2;  // world states came with the second format
    wanted.worlds = std::move(worlds);
    // The head text is built by the test kit and then parsed by the real parser, so tests get a
    // head exactly as the launcher would read it.
    return updater::KovaHead::Parse(testkit::BuildHead(wanted));
  }
  static updater::WorldList WorldsOf(std::vector<testkit::WorldSpec> worlds) {
    testkit::WorldListSpec wanted;
    wanted.worlds = std::move(worlds);
    return updater::WorldList::Parse(testkit::BuildWorldList(wanted));
  }

 protected:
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
};

}  // namespace kova::core::test_support
