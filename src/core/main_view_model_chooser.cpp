// Language, the server and world chooser, and the opening times of the main view model.
#include <algorithm>
#include <utility>

#include "core/main_view_model.h"

namespace kova::core {
namespace {

// Equal only when id, name and server id all match; SetWorlds uses it to keep an unchanged list as
// it is, and SetSelectedWorld uses it to accept only a world that is listed exactly as given.
// RefreshChooser compares worlds by id alone.
bool SameWorld(const updater::World& a, const updater::World& b) {
  return a.id == b.id && a.name == b.name && a.server_id == b.server_id;
}

// Runs a chooser entry's choice; the entry's command waits for it.
Task<void> ChooseEntry(MainViewModel* model, std::shared_ptr<ChooserEntry> entry) {
  // The bool from ChooseAsync is dropped; the command's task simply ends when the choice has run.
  co_await model->ChooseAsync(std::move(entry));
}

}  // namespace

// ---- Chooser entries ----

ChooserEntry::ChooserEntry(MainViewModel& model, const GameServer* server,
                           std::optional<updater::World> world, bool first_of_server)
    : model_(&model),
      server_(server),
      world_(std::move(world)),
      first_of_server_(first_of_server),
      choose_([this] { return ChooseEntry(model_, model_->EntryOf(this)); },
              [this] { return model_->CanChangeFolder() && model_->CanChooseWorld(); },
              [this](std::exception_ptr error) { model_->OnCommandError(std::move(error)); }) {}

// Only the first entry of each server can carry a header, and only while the model groups the
// chooser. With one server and its worlds, no entry shows one.
bool ChooserEntry::HeaderVisible() const { return first_of_server_ && model_->ChooserGrouped(); }

std::string ChooserEntry::ChosenLabel() const {
  // Taken from the current texts, so Show raises ChosenLabel on every entry after a language
  // change.
  return chosen_ ? std::string(model_->T().CHOSEN) : std::string();
}

// ---- Language ----

std::vector<const Texts*> MainViewModel::Languages() const {
  auto all = Texts::All();
  return std::vector<const Texts*>(all.begin(), all.end());
}

std::string MainViewModel::LanguageCode() const {
  // Only ASCII a–z are upper-cased and every other character is kept, so a code such as "pt-br"
  // becomes "PT-BR".
  std::string code(T().CODE);
  for (char& c : code) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return code;
}

void MainViewModel::SetSelectedLanguage(const Texts* language) {
  // A null pointer or the language already shown does nothing, so nothing is raised and nothing is
  // saved twice.
  if (language == nullptr || language == texts_) return;
  Show(*language);
  // While the language picker is open the choice is only shown. ConfirmLanguageAsync saves it when
  // the picker is closed.
  if (!language_picker_visible_) SaveLanguage();
}

void MainViewModel::Show(const Texts& language) {
  texts_ = &language;
  // Notices are kept as sentences and rendered again at their own index, so their order survives
  // the language change.
  for (std::size_t i = 0; i < notice_sentences_.size(); ++i) {
    notices_.Replace(i, Clean(notice_sentences_[i](T())));
  }
  // Every property whose text comes from the texts is raised again; anything bound to them would
  // otherwise keep the old language.
  RaiseAll({"T", "SelectedLanguage", "KillText", "MaintenanceText", "WorldMaintenanceText",
            "Status", "ProgressText", "Detail", "Warning", "WarningVisible", "PatchNotes",
            "PlayMessage", "AccountProblem", "FolderProblem"});
  RaiseScreen();
  for (const auto& row : account_rows_) row->Refresh();
  for (const auto& entry : chooser_entries_) entry->Raise("ChosenLabel");
}

Task<void> MainViewModel::ConfirmLanguageAsync() {
  // Acts only while the picker is visible, so a second confirm does nothing. The task it returns
  // is already complete.
  if (language_picker_visible_) {
    language_picker_visible_ = false;
    SaveLanguage();
    RaiseAll({"LanguagePickerVisible", "MainVisible"});
    confirm_language_->RaiseCanExecuteChanged();
  }
  return CompletedTask();
}

void MainViewModel::SaveLanguage() {
  // The language is set before Save, so a failed save leaves it chosen in memory and on screen.
  // The failure is logged and a notice is added instead.
  settings_->SetLanguage(texts_);
  try {
    settings_->Save();
    log_->Write("language", std::string(T().CODE) + " (chosen)");
  } catch (const Exception&) {
    LogFailure("settings not saved", std::current_exception());
    AddNotice(Sentence::Of(&Texts::LANGUAGE_NOT_SAVED));
  }
}

// ---- Chooser ----

std::shared_ptr<ChooserEntry> MainViewModel::EntryOf(const ChooserEntry* entry) const {
  // Matches by address and returns the owning shared pointer. An entry dropped by a rebuild gives
  // null, which ChooseAsync treats as not listed.
  for (const auto& listed : chooser_entries_) {
    if (listed.get() == entry) return listed;
  }
  return nullptr;
}

void MainViewModel::RefreshChooser() {
  // Nothing is built until the chooser exists, so calls before that are ignored.
  if (!chooser_built_) return;
  struct Pair {
    const GameServer* server;
    std::optional<updater::World> world;
  };
  // The wanted list gives the selected server one entry per world, but only when a world list is
  // known and not empty; every other server gets one entry with no world. With Solmere selected
  // and worlds Aden and Giran this gives Solmere/Aden, Solmere/Giran, Veyra/none.
  std::vector<Pair> wanted;
  for (const GameServer& server : servers_) {
    if (&server == selected_server_ && worlds_ && !world_items_.empty()) {
      for (const updater::World& world : world_items_) wanted.push_back({&server, world});
    } else {
      wanted.push_back({&server, std::nullopt});
    }
  }
  // Entries are compared by server address and world id only. When these all match, the existing
  // objects stay, so references held by views or tests stay valid.
  bool same = wanted.size() == chooser_entries_.size();
  for (std::size_t i = 0; same && i < wanted.size(); ++i) {
    const ChooserEntry& entry = *chooser_entries_[i];
    same = entry.server_ == wanted[i].server &&
           entry.world_.has_value() == wanted[i].world.has_value() &&
           (!entry.world_ || entry.world_->id == wanted[i].world->id);
  }
  // The wanted list is grouped by server in the order of servers_, so marking each change of
  // server gives each server exactly one header entry.
  if (!same) {
    chooser_entries_.Clear();
    const GameServer* previous = nullptr;
    for (Pair& pair : wanted) {
      chooser_entries_.Add(std::make_shared<ChooserEntry>(*this, pair.server, std::move(pair.world),
                                                          pair.server != previous));
      previous = pair.server;
    }
  }
  for (const auto& entry : chooser_entries_) {
    // The selected server's entry without a world is chosen. A world entry is chosen only if its
    // id matches the selected world, so with no world selected none of that server's world entries
    // is chosen.
    const bool chosen =
        entry->server_ == selected_server_ &&
        (!entry->world_ || (selected_world_ && entry->world_->id == selected_world_->id));
    // Marks are raised only when they change.
    if (entry->chosen_ != chosen) {
      entry->chosen_ = chosen;
      entry->Raise("Chosen");
      entry->Raise("ChosenLabel");
    }
  }
  RaiseAll({"ChosenEntry", "ChooserText", "HeroTitle"});
}

std::shared_ptr<ChooserEntry> MainViewModel::ChosenEntry() const {
  for (const auto& entry : chooser_entries_) {
    // Returns the first chosen entry, or null when none is marked.
    if (entry->chosen_) return entry;
  }
  return nullptr;
}

std::string MainViewModel::ChooserText() const {
  // When no entry is chosen, the selected server's display name is shown; selected_server_ must be
  // set.
  if (auto entry = ChosenEntry()) return entry->Name();
  return selected_server_->DisplayName();
}

bool MainViewModel::ChosenWorldDown() const {
  // False when no world list is known or no world is selected. An empty head is passed to StatusOf
  // as null.
  if (!worlds_ || !selected_world_) return false;
  const updater::Head* head = current_head_ ? &*current_head_ : nullptr;
  return updater::WorldList::StatusOf(*selected_world_, head) == updater::WorldStatus::Maintenance;
}

Task<bool> MainViewModel::ChooseAsync(std::shared_ptr<ChooserEntry> entry) {
  // An entry from before a rebuild is no longer listed and is refused like a forbidden choice.
  const bool listed = entry != nullptr && EntryOf(entry.get()) != nullptr;
  // The same guards as the command's CanExecute are checked again, because the state can change
  // between the check and the run.
  if (CanChangeFolder() && CanChooseWorld() && listed) {
    // Another server's entry switches server, and the result is whatever SetServerAsync returns.
    if (entry->server_ != selected_server_) {
      bool chosen = co_await SetServerAsync(entry->server_);
      co_return chosen;
    }
    // On the same server, a world entry selects that world. A server-only entry changes nothing
    // and still returns true.
    if (entry->world_) SetSelectedWorld(*entry->world_);
    co_return true;
  }
  // On refusal the marks are refreshed so that they show the real selection again.
  RefreshChooser();
  co_return false;
}

Task<bool> MainViewModel::SetServerAsync(const GameServer* server) {
  bool known = false;
  // The server must be one of servers_ by address; a pointer to a copy counts as unknown.
  for (const GameServer& listed : servers_) known = known || &listed == server;
  // Refused while busy, while a game is active or for an unknown server. SelectedServer is raised
  // anyway so that a bound picker falls back to the current server.
  if (IsBusy() || IsGameActive() || !known) {
    Raise("SelectedServer");
    co_return false;
  }
  // Choosing the current server again succeeds without a check.
  if (server == selected_server_) co_return true;
  selected_server_ = server;
  Raise("SelectedServer");
  RefreshChooser();
  RaiseScreen();

  // A failed save is logged and noticed, but the switch goes on; the log line is written either
  // way.
  settings_->SetServer(server->Id());
  try {
    settings_->Save();
  } catch (const Exception&) {
    LogFailure("settings not saved", std::current_exception());
    AddNotice(Sentence::Of(&Texts::SETTING_NOT_SAVED));
  }
  log_->Write("server", server->Id() + " (chosen)");

  // What belonged to the other server goes: the next check's folder protection must not go by
  // its manifest, nor its patch notes stay on show.
  pre_install_head_.reset();
  // SetWorlds(nullopt) clears the world items and the selected world and rebuilds the chooser. The
  // check for the new server then runs, and true is returned only after it ends.
  last_manifest_.reset();
  SetInstalledRelease(std::nullopt);
  ForgetHead();
  SetWorlds(std::nullopt);
  co_await CheckAsync(updater::CheckMode::Simple, true);
  co_return true;
}

void MainViewModel::SetWorld(std::optional<updater::World> world) {
  // Stores the world without saving it. The Play state depends on the world, so both the play
  // command and the chooser are refreshed.
  selected_world_ = std::move(world);
  Raise("SelectedWorld");
  RaiseAll({"WorldMaintenanceVisible", "CanPlay"});
  play_->RaiseCanExecuteChanged();
  RaiseScreen();
  RefreshChooser();
}

void MainViewModel::SetWorlds(std::optional<updater::WorldList> worlds) {
  worlds_ = std::move(worlds);
  // Without a list, the items and the selection are both cleared.
  if (!worlds_) {
    world_items_.Clear();
    SetWorld(std::nullopt);
    return;
  }
  const std::vector<updater::World>& list = worlds_->Worlds();
  // The items are rebuilt only when the list differs element by element under SameWorld. The same
  // list again keeps the items, and RefreshChooser then keeps its entries.
  bool same = list.size() == world_items_.size();
  for (std::size_t i = 0; same && i < list.size(); ++i) same = SameWorld(list[i], world_items_[i]);
  if (!same) {
    world_items_.Clear();
    for (const updater::World& world : list) world_items_.Add(world);
  }
  const updater::World* shown = nullptr;
  // The world shown is the current selection, matched by id, then the saved world, then the first
  // item. Going through SetWorld means the fallback never writes settings. For example, with giran
  // saved and a new list holding only oren, Oren is shown and giran stays saved.
  for (const updater::World& world : world_items_) {
    if (selected_world_ && world.id == selected_world_->id) shown = &world;
  }
  for (const updater::World& world : world_items_) {
    if (shown == nullptr && settings_->World() && world.id == *settings_->World()) shown = &world;
  }
  if (shown == nullptr && !world_items_.empty()) shown = &world_items_[0];
  // shown points into world_items_, so it is copied into the optional before SetWorld.
  SetWorld(shown ? std::optional<updater::World>(*shown) : std::nullopt);
}

void MainViewModel::SetSelectedWorld(const updater::World& world) {
  // A player's choice needs a known list, is ignored when it equals the current world, and must be
  // listed exactly under SameWorld.
  if (!worlds_) return;
  if (selected_world_ && SameWorld(*selected_world_, world)) return;
  const bool listed =
      std::any_of(world_items_.begin(), world_items_.end(),
                  [&](const updater::World& item) { return SameWorld(item, world); });
  if (!listed) return;
  SetWorld(world);
  // Settings are written only when the saved world differs. Unlike a server change, a failed save
  // here is logged but adds no notice.
  if (settings_->World() == world.id) return;
  settings_->SetWorld(world.id);
  try {
    settings_->Save();
    log_->Write("world", world.id + " (chosen)");
  } catch (const Exception&) {
    LogFailure("settings not saved", std::current_exception());
  }
}

// ---- Opening times ----

UtcTime MainViewModel::Now() const {
  // The result is the later of the clock and the floor, when a floor is given.
  const UtcTime now = Clock();
  const std::optional<UtcTime> floor = FloorInstant(floor_.load().get());
  return floor ? std::max(now, *floor) : now;
}

void MainViewModel::SetOpeningTimes(std::optional<UtcTime> opening, std::optional<UtcTime> launch) {
  // Both instants are optional. RaiseOpening re-evaluates the state and arms the next wait.
  opening_instant_ = opening;
  launch_instant_ = launch;
  RaiseOpening();
}

Opening MainViewModel::OpeningState() const {
  const UtcTime now = Now();
  // Before the opening instant the state is NotYet. After it, or with no opening instant, a
  // missing launch means Open and a future launch means CountingDown. For example, no opening and
  // a launch 90 minutes ahead gives CountingDown.
  if (opening_instant_ && now < *opening_instant_) return Opening::NotYet;
  if (!launch_instant_) return Opening::Open;
  return now < *launch_instant_ ? Opening::CountingDown : Opening::Open;
}

Pill MainViewModel::PillState() const {
  // Precedence: killed, then maintenance of the head or of the chosen world, then no head, then
  // the opening state. Maintenance therefore hides a countdown.
  if (IsKilled()) return Pill::Closed;
  if (head_maintenance_ || ChosenWorldDown()) return Pill::Maintenance;
  if (!current_head_) return Pill::None;
  switch (OpeningState()) {
    case Opening::NotYet:
      return Pill::NotYet;
    case Opening::CountingDown:
      return Pill::CountingDown;
    case Opening::Open:
      break;
  }
  return Pill::Open;
}

std::string MainViewModel::HeroTitle() const {
  // The world's name is used only while a world list is known.
  if (worlds_ && selected_world_) return selected_world_->name;
  return selected_server_->DisplayName();
}

std::string MainViewModel::HeroEyebrow() const {
  switch (OpeningState()) {
    case Opening::NotYet:
      return std::string(T().HERO_BETA_SOON);
    case Opening::CountingDown: {
      // The time left is cut to whole minutes and split up. For example, 1 h 30 min 20 s becomes
      // 90 minutes, shown as 0 d 1 h 30 m. The text changes only when the minute count drops,
      // which is why the wait below aims at minute boundaries.
      const auto left = std::chrono::duration_cast<std::chrono::minutes>(*launch_instant_ - Now());
      const auto days = left.count() / (24 * 60);
      const auto hours = (left.count() / 60) % 24;
      const auto minutes = left.count() % 60;
      return Sentence::Format(&Texts::HERO_COUNTDOWN, days, hours, minutes)(T());
    }
    case Opening::Open:
      break;
  }
  return std::string(T().HERO_EYEBROW);
}

std::string MainViewModel::HeroLine() const {
  return std::string(OpeningState() == Opening::CountingDown ? T().HERO_LINE_BETA : T().HERO_LINE);
}

std::string MainViewModel::PillText() const {
  // The closed, maintenance and open texts name HeroTitle. Pill::None gives an empty string.
  switch (PillState()) {
    case Pill::Closed:
      return Sentence::Format(&Texts::PILL_CLOSED, HeroTitle())(T());
    case Pill::Maintenance:
      return Sentence::Format(&Texts::PILL_MAINTENANCE, HeroTitle())(T());
    case Pill::NotYet:
      return std::string(T().PILL_OPENS);
    case Pill::CountingDown:
      return std::string(T().PILL_BETA_LIVE);
    case Pill::Open:
      return Sentence::Format(&Texts::PILL_OPEN, HeroTitle())(T());
    case Pill::None:
      break;
  }
  return "";
}

bool MainViewModel::PillGood() const {
  const Pill pill = PillState();
  return pill == Pill::CountingDown || pill == Pill::Open;
}

std::string MainViewModel::PlayAs() const {
  // Checked in order: no account, then busy, then the opening. During the countdown the player can
  // already play as the account.
  if (!selected_account_) return std::string(T().PLAY_NEEDS_ACCOUNT);
  if (IsBusy()) return std::string(T().PLAY_WAIT_UPDATE);
  if (OpeningState() != Opening::NotYet) {
    return Sentence::Format(&Texts::PLAY_AS, selected_account_->Shown())(T());
  }
  return std::string(T().PLAY_OPENS_AT);
}

void MainViewModel::RaiseOpening() {
  // Every raise also re-arms the timer, so each firing schedules the next one.
  RaiseAll({"Opening", "CanPlay"});
  play_->RaiseCanExecuteChanged();
  RaiseScreen();
  ScheduleOpening();
}

std::optional<Duration> MainViewModel::NextOpeningWait() const {
  const UtcTime now = Now();
  // NotYet waits until the opening instant. CountingDown waits for the remainder of the time left
  // to a whole minute plus kOpeningSlack, but never past the launch. For example, 1 h 30 min 20 s
  // left gives 20 s plus the slack.
  Duration wait{};
  switch (OpeningState()) {
    case Opening::NotYet:
      wait = std::chrono::duration_cast<Duration>(*opening_instant_ - now);
      break;
    case Opening::CountingDown: {
      const auto left = std::chrono::duration_cast<Duration>(*launch_instant_ - now);
      const Duration tick = left % Duration(std::chrono::minutes(1)) + kOpeningSlack;
      wait = std::min(tick, left);
      break;
    }
    case Opening::Open:
      return std::nullopt;
  }
  // Clamped between 1 s and 24 h, so a wait of three days is armed as one day and a wait of 0.4 s
  // as one second.
  return std::clamp<Duration>(wait, std::chrono::seconds(1), std::chrono::hours(24));
}

void MainViewModel::ScheduleOpening() {
  // Each call takes a new generation, so an older wait that still finishes sees a newer number and
  // does nothing.
  const std::int64_t generation = ++opening_generation_;
  const std::optional<Duration> wait = NextOpeningWait();
  // With no wait needed, or after cancellation, the stored task is released and nothing is armed.
  if (!wait || cancellation_.IsCancelled()) {
    opening_wait_ = Task<void>();
    return;
  }
  opening_wait_ = WaitForOpeningAsync(generation, *wait);
}

Task<void> MainViewModel::WaitForOpeningAsync(std::int64_t generation, Duration wait) {
  try {
    co_await OpeningDelay(wait, cancellation_.Token());
  } catch (const OperationCancelled&) {
    co_return;
  }
  // Only the newest, uncancelled wait raises, and raising re-arms the next wait.
  if (generation == opening_generation_.load() && !cancellation_.IsCancelled()) RaiseOpening();
}

}  // namespace kova::core
