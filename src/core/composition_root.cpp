/*
 * Builds the launcher's object graph from the start data the UI hands over. PlanOf copies the C
 * structure KovaUiStart into an owned StartPlan. The constructor then loads settings, opens the
 * log beside them, picks timers and, unless self-update is off, makes the apply options. Preflight
 * lazily builds the self-update check run at start, and MakeMain wires the updater, the game
 * starter with its gate and TPM registration, the head watcher and the accounts into a
 * MainViewModel. MakeMain reads what Preflight left behind, so Preflight should be called first;
 * Seams let tests replace the timers, the channel, the culture and the why-not check.
 */
#include "core/composition_root.h"

#include <utility>

#include "acl/folder_acls.h"
#include "base/path_text.h"
#include "base/process_info.h"
#include "core/build_channel.h"
#include "core/self_update_gate.h"
#include "game/discord_presence.h"
#include "game/elevated_start.h"
#include "game/game_branding.h"
#include "game/game_process.h"
#include "game/game_start.h"
#include "game/tpm_play.h"
#include "gate/auto_login.h"
#include "gate/heartbeat.h"
#include "gate/ticket_source.h"
#include "gate/tpm_login.h"
#include "gate/tpm_state.h"
#include "tpm/tpm_chip.h"
#include "tpm/tpm_registration.h"
#include "updater/client/updater.h"

namespace kova::core {
namespace {

// This short grace serves both the preflight's pointer check and its head check.
constexpr auto kPreflightGrace = std::chrono::seconds(2);

// A null C string becomes no value, so callers choose their own default with value_or.
std::optional<std::string> Text(const char* text) {
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

// One start notice in every language the launcher sent it in; another language shows English,
// else the first there is.
texts::Sentence NoticeOf(const KovaUiNotice& notice) {
  // Entries missing either a language or a text are skipped.
  std::vector<std::pair<std::string, std::string>> by_language;
  for (std::size_t i = 0; i < notice.text_count; ++i) {
    const KovaUiText& text = notice.texts[i];
    if (text.language == nullptr || text.text == nullptr) continue;
    by_language.emplace_back(text.language, text.text);
  }
  // The list is moved into the lambda, so the Sentence owns copies that outlive the caller's
  // KovaUiNotice. For a player language with no entry, the English entry answers if there is one,
  // else the first entry, and with no entries the result is "".
  return texts::Sentence([by_language = std::move(by_language)](const texts::Texts& language) {
    for (const std::string_view code : {language.CODE, texts::Texts::English().CODE}) {
      for (const auto& [listed, text] : by_language) {
        if (listed == code) return text;
      }
    }
    return by_language.empty() ? std::string() : by_language.front().second;
  });
}

// The gate's half of the game start, over one ticket source shared by the probe and the logins.
class GateStart final : public game::IStartGate {
 public:
  // The ticket source is built once, here, with a TPM login for this PC, so Probe and every
  // AutoLogin share it and Forget clears it for all of them. It reads gate_host_, chip_ and
  // per_user_folder_, which works only because those members are declared before tickets_.
  GateStart(const ChannelService& channel, LauncherLog& log, TimerService& timers,
            std::shared_ptr<gate::IPasswordProtector> protector,
            std::filesystem::path per_user_folder, std::shared_ptr<tpm::ITpmChip> chip)
      : gate_host_(channel.gate_host),
        ca_file_(channel.ca_file),
        log_(log),
        timers_(timers),
        protector_(std::move(protector)),
        per_user_folder_(std::move(per_user_folder)),
        chip_(std::move(chip)),
        tickets_(std::make_shared<gate::HttpTicketSource>(
            gate_host_, tpm::TpmRegistration::kBuild, log, timers, MakeHttp(),
            gate::TpmLogin::ForThisPc(chip_, log, per_user_folder_))) {}

  void Forget() override { tickets_->Forget(); }

  bool CanOpen(const gate::Account& account) override {
    return gate::AccountAutoLogin::CanOpen(*protector_, account.Password(), log_);
  }

  std::pair<gate::TicketProbe, gate::TicketRefusal> Probe(const std::string& account,
                                                          const CancelToken& token) override {
    return tickets_->ProbeAsync(account, token);
  }

  std::unique_ptr<gate::IAutoLogin> AutoLogin(const gate::Account& account) override {
    return std::make_unique<gate::AccountAutoLogin>(account.Name(), account.Password(), protector_,
                                                    tickets_, log_);
  }

  // Each call makes a new heartbeat with its own HTTP client, over the same chip the logins use.
  std::shared_ptr<gate::IHeartbeatSource> Heartbeat() override {
    return std::make_shared<gate::GateHeartbeat>(gate_host_, chip_,
                                                 gate::TpmState::ForThisUser(per_user_folder_),
                                                 log_, timers_, MakeHttp());
  }

 private:
  // Every HTTP client gets the channel's CA file; ChannelService::Compiled leaves it empty.
  std::unique_ptr<gate::GateHttp> MakeHttp() const {
    gate::GateHttp::Options options;
    options.ca_file = ca_file_;
    return std::make_unique<gate::GateHttp>(options);
  }

  // The host and CA file are copied, so GateStart keeps no reference to the ChannelService.
  const std::string gate_host_;
  const std::string ca_file_;
  LauncherLog& log_;
  TimerService& timers_;
  std::shared_ptr<gate::IPasswordProtector> protector_;
  const std::filesystem::path per_user_folder_;
  const std::shared_ptr<tpm::ITpmChip> chip_;
  std::shared_ptr<gate::HttpTicketSource> tickets_;
};

// The TPM registration of the game start: the launcher started again for "--register-tpm", and
// the gate over the channel's trust.
std::shared_ptr<game::ITpmRegistration> RegistrationOf(const ChannelService& channel,
                                                       LauncherLog& log,
                                                       const std::filesystem::path& per_user,
                                                       const StartPlan& plan, TimerService& timers,
                                                       std::shared_ptr<tpm::ITpmChip> chip) {
  const std::filesystem::path& exe = plan.exe_path;
  // Without the launcher's own path, the shared no-op registration answers instead.
  if (exe.empty()) {
    log.Write("tpm", "the launcher's own path is unknown; no registration");
    return game::NoRegistration::Instance();
  }
  tpm::GateConnection gate;
  gate.base_address = channel.gate_host;
  gate.ca_file = channel.ca_file;
  gate.client_timeout = game::TpmRegistration::kGateTimeout;
  // The elevated start goes through ElevatedStartOf, so it carries the plan's exe path and
  // identity, and the chip is the same one GateStart holds.
  game::TpmRegistration::Parts parts{
      CompositionRoot::ElevatedStartOf(plan, std::make_shared<game::ShellElevatedStart>(), log),
      std::move(chip),
      gate::TpmState::ForThisUser(per_user),
      &log,
      exe,
      &timers,
      std::make_shared<tpm::LauncherGateTransport>(gate)};
  return std::make_shared<game::TpmRegistration>(std::move(parts));
}

}  // namespace

// Trust comes from TestConfig, while the hosts and server streams come from the build channel.
ChannelService ChannelService::Compiled() {
  return ChannelService{TestConfig::Trust(),
                        std::string(BuildChannel::HeadHost()),
                        std::string(BuildChannel::ContentHost()),
                        std::string(BuildChannel::GateHost()),
                        // No CA file: the build's own channel CA, compiled in, or the system's.
                        std::string(),
                        BuildChannel::Streams()};
}

// Null strings become empty texts, and a null pack path leaves plan.pack unset.
StartPlan CompositionRoot::PlanOf(const KovaUiStart& start) {
  StartPlan plan;
  plan.per_user_folder = PathFromUtf8(Text(start.per_user_folder).value_or(""));
  plan.exe_path = PathFromUtf8(Text(start.exe_path).value_or(""));
  if (start.pack_path != nullptr) plan.pack = PathFromUtf8(start.pack_path);
  plan.language = Text(start.language).value_or("");
  for (std::size_t i = 0; i < start.notice_count; ++i) {
    plan.notices.push_back(NoticeOf(start.notices[i]));
  }
  // Even a null reason sets self_update_off, to an empty text, so self-update stays off.
  if (!start.self_update_on) {
    plan.self_update_off = Text(start.self_update_off_reason).value_or("");
  }
  plan.running_version = start.running_version;
  plan.preflight_due = start.preflight_due != 0;
  plan.staged_waiting = start.staged_waiting != 0;
  // The updater's start decision is copied only when the UI sent one.
  if (start.decision != nullptr) {
    updater::StartDecision decision;
    decision.outcome = static_cast<updater::StartOutcome>(start.decision->outcome);
    decision.version = start.decision->version;
    decision.message = Text(start.decision->message).value_or("");
    decision.must_exit = start.decision->must_exit != 0;
    plan.decision = std::move(decision);
  }
  // The identity is read only when the caller's structure is long enough to contain the
  // exe_identity field, so a structure whose size ends before that field leaves plan.exe_identity
  // unset.
  if (start.size >= offsetof(KovaUiStart, exe_identity) + sizeof(start.exe_identity) &&
      start.exe_identity != nullptr) {
    plan.exe_identity = files::FileIdentity{start.exe_identity->volume,
                                            start.exe_identity->id_high,
                                            start.exe_identity->id_low};
  }
  return plan;
}

CompositionRoot::CompositionRoot(StartPlan plan) : CompositionRoot(std::move(plan), Seams()) {}

// The order matters: settings load first because the log lives in their base directory. Timers are
// borrowed from the seam when given, else owned here.
CompositionRoot::CompositionRoot(StartPlan plan, Seams seams)
    : plan_(std::move(plan)), seams_(std::move(seams)) {
  settings_ = std::make_unique<LauncherSettings>(plan_.per_user_folder, plan_.exe_path);
  std::vector<texts::Sentence> told_at_start;
  settings_->Load(told_at_start);
  log_ = std::make_unique<LauncherLog>(settings_->BaseDirectory());
  if (seams_.timers == nullptr) own_timers_ = std::make_unique<TimerService>();
  timers_ = seams_.timers != nullptr ? seams_.timers : own_timers_.get();
  if (!plan_.self_update_off) {
    apply_ = std::make_unique<updater::SelfUpdateApplyOptions>(
        settings_->StateDirectory(), seams_.channel.trust, plan_.running_version, plan_.exe_path,
        exe_starter_);
    LauncherLog* log = log_.get();
    // The note lambda holds a raw log pointer, which stays valid while this root owns log_.
    apply_->note = [log](std::string_view note) { log->Write("self-update", note); };
  }
}

CompositionRoot::~CompositionRoot() = default;

// The language saved in settings wins, then the UI's language code, then English.
const texts::Texts& CompositionRoot::Language() const {
  if (settings_->Language() != nullptr) return *settings_->Language();
  if (const texts::Texts* texts = texts::Texts::ForCode(plan_.language)) return *texts;
  return texts::Texts::English();
}

// One bundle of pool, state folder, trust, hosts and CA file, shared by the updater runner and the
// head watcher.
UpdaterPlace CompositionRoot::PlaceOf() const {
  return UpdaterPlace{
      const_cast<ThreadPool*>(&pool_), Utf8Of(settings_->StateDirectory()), seams_.channel.trust,
      {seams_.channel.head_host},      {seams_.channel.content_host},       seams_.channel.ca_file};
}

std::shared_ptr<game::IElevatedStart> CompositionRoot::ElevatedStartOf(
    const StartPlan& plan, std::shared_ptr<game::IElevatedStart> shell, LauncherLog& log) {
  return std::make_shared<game::RunningImageStart>(std::move(shell), plan.exe_path,
                                                   plan.exe_identity, log);
}

// Shared by the preflight, the background runner and AfterFirstGoodCheck, so all three use the
// same folder, trust, host and CA file.
SelfUpdateOptions CompositionRoot::SelfUpdateOptionsOf(const LauncherSettings& settings,
                                                       const ChannelService& channel,
                                                       std::int64_t running_version) {
  SelfUpdateOptions options(settings.StateDirectory(), channel.trust, {channel.content_host},
                            running_version);
  options.ca_file = channel.ca_file;
  return options;
}

SelfUpdatePreflight* CompositionRoot::Preflight() {
  // Built at most once; later calls return the same object.
  if (preflight_) return preflight_.get();
  // Returns nullptr when self-update is off, or when ShouldRun declines for the plan's decision
  // and staged flag.
  if (!apply_ || !SelfUpdatePreflight::ShouldRun(plan_.decision, plan_.staged_waiting)) {
    return nullptr;
  }
  SelfUpdateOptions options =
      SelfUpdateOptionsOf(*settings_, seams_.channel, apply_->running_version);
  options.pointer_grace = kPreflightGrace;
  preflight_runner_ = std::make_unique<SelfUpdateRunner>(std::move(options));
  // The head watcher's check, with the short head grace of a start.
  updater::UpdaterOptions head_options(Utf8Of(settings_->StateDirectory()),
                                       Utf8Of(settings_->StateDirectory()), seams_.channel.trust,
                                       {seams_.channel.head_host}, {seams_.channel.content_host});
  head_options.HeadGrace = kPreflightGrace;
  head_options.CaFile = seams_.channel.ca_file;
  auto head_check = [head_options](const CancelToken& token) {
    return updater::Updater::CheckHeadAsync(head_options, token);
  };
  // The client and state folders are copied now, so later changes to the settings are not seen by
  // the installed-release check.
  const std::string client = settings_->ClientFolder();
  const std::string state = Utf8Of(settings_->StateDirectory());
  auto installed = [client, state] { return updater::Updater::HasInstalledRelease(client, state); };
  updater::SelfUpdateApplyOptions* apply = apply_.get();
  LauncherLog* log = log_.get();
  // start_step keeps pointers into this root, so any sentences RunAtStart leaves in plan_.notices
  // reach the model when MakeMain adds them.
  std::vector<texts::Sentence>* notices = &plan_.notices;
  auto start_step = [apply, log, notices] {
    return SelfUpdateGate::RunAtStart(*apply, *log, *notices);
  };
  preflight_ = std::make_unique<SelfUpdatePreflight>(
      plan_.staged_waiting, std::move(head_check), std::move(installed), *preflight_runner_,
      std::move(start_step), settings_->StateDirectory(), *log_, plan_.pack, *timers_);
  return preflight_.get();
}

// The folder ACL object is shared by the game starter and the model, and the updater gets the pack
// path only when the plan has one.
std::unique_ptr<MainViewModel> CompositionRoot::MakeMain() {
  LauncherLog& log = *log_;
  std::shared_ptr<acl::IFolderAcl> folder_acl =
      acl::FolderAcls::ForThisPlatform(std::string(BuildChannel::Name()));
  auto updates = std::make_shared<UpdaterRunner>(
      PlaceOf(), &log, plan_.pack ? std::optional<std::string>(Utf8Of(*plan_.pack)) : std::nullopt);

  // The protector is made before the account store, which takes it by reference.
  protector_ = gate::UserPasswordProtector(settings_->BaseDirectory());
  accounts_ = std::make_unique<gate::AccountStore>(settings_->BaseDirectory(), *protector_);

  // One chip for every use of the TPM in the launcher, so that a command a kill left running on it
  // is over before the next Play's first one starts.
  auto chip = std::make_shared<tpm::WindowsTpmChip>(tpm::WindowsTpmChip::kAkHandle);
  game::GameStarterParts parts;
  parts.process_starter = std::make_shared<game::InvokerGameStart>(pool_);
  parts.gate = std::make_shared<GateStart>(seams_.channel, log, *timers_, protector_,
                                           settings_->BaseDirectory(), chip);
  parts.tpm_registration =
      RegistrationOf(seams_.channel, log, settings_->BaseDirectory(), plan_, *timers_, chip);
  parts.folder_acl = folder_acl;
  parts.launcher_process_id = process::CurrentId();
  auto starter = std::make_shared<game::GameStarter>(log, std::move(parts), pool_, *timers_);
  auto heads = std::make_shared<UpdaterHeadWatcher>(PlaceOf());

  // The seam's culture wins; otherwise the process's UI culture is used.
  const std::string culture =
      seams_.ui_culture.empty() ? process::UiCultureName() : seams_.ui_culture;
  auto model = std::make_unique<MainViewModel>(updates, starter, heads, *accounts_, *settings_, log,
                                               seams_.channel.servers, *timers_, culture);
  model->FolderAcl = folder_acl;
  model->Branding = game::GameBranding::ForThisPlatform(log);
  model->Presence = game::DiscordPresence::ForThisPlatform(log);
  model->RunningVersion = plan_.running_version;

  if (apply_) {
    // BackgroundCheckWanted sees nullptr if Preflight was never called or declined, so calling
    // order decides whether a background runner exists.
    if (SelfUpdatePreflight::BackgroundCheckWanted(preflight_.get())) {
      model->SelfUpdates = std::make_shared<SelfUpdateRunner>(
          SelfUpdateOptionsOf(*settings_, seams_.channel, apply_->running_version));
    }
  } else {
    // With self-update off, the callback keeps raw pointers to the model, the settings and the
    // log, so those must outlive it. The channel and why_not are copied.
    MainViewModel* target = model.get();
    LauncherSettings* settings = settings_.get();
    LauncherLog* log_ptr = log_.get();
    const ChannelService channel = seams_.channel;
    const WhyNotFn why_not = seams_.why_not;
    model->FirstGoodCheck = [target, settings, log_ptr, channel, why_not] {
      AfterFirstGoodCheck(*target, *settings, *log_ptr, channel, why_not);
    };
  }
  // Notices are added last, after any the preflight's start step may have added.
  model->AddNotices(plan_.notices);
  return model;
}

void CompositionRoot::MainOpened() {
  // Marks the start only when self-update was on at construction.
  if (apply_) SelfUpdateGate::MarkStarted(*apply_, *log_);
}

void CompositionRoot::AfterFirstGoodCheck(MainViewModel& model, const LauncherSettings& settings,
                                          LauncherLog& log, const ChannelService& channel,
                                          const WhyNotFn& why_not) {
  // A reason means self-update stays off; it is only logged, and no runner is made.
  if (const std::optional<std::string> reason = why_not()) {
    log.Write("self-update", "still off: " + *reason);
    return;
  }
  log.Write("self-update", "on now that the launcher's folder is the player's own");
  // The runner compares against SelfUpdateGate::RunningVersion rather than the plan's copy.
  model.SelfUpdates = std::make_shared<SelfUpdateRunner>(
      SelfUpdateOptionsOf(settings, channel, SelfUpdateGate::RunningVersion()));
}

}  // namespace kova::core
