/*
 * Decides, for each Play, whether the game may start and whether to run the TPM registration.
 * EnsureAsync probes the chip first and settles a missing, unreadable or already registered chip
 * without network or questions; otherwise a refusal held from the last day, or an attempt already
 * made in this Play, lets the start go on untouched. Only then is the gate's nonce route asked,
 * and only when that gives neither 9 nor 8 is the player asked and the launcher started elevated
 * with kArgument. The child's exit code is logged, recorded in parts_.state with whether it holds,
 * and mapped to a refusal Sentence or none.
 */
#include "game/tpm_play.h"

#include "base/errors.h"
#include "base/path_text.h"
#include "base/signal.h"
#include "tpm/http_status.h"
#include "tpm/tpm_outcome.h"
#include "tpm/tpm_registration.h"

namespace kova::game {
namespace {

using tpm::ChipState;
using tpm::TpmOutcome;

// Log categories: kTpm for the decisions, kStage for the lines that mark the start's progress.
constexpr std::string_view kTpm = TpmRegistration::kLogCategory;
constexpr std::string_view kStage = "stage";
// What the shell gives when the player answers No at the elevation prompt.
constexpr int kCancelledByUser = 1223;

}  // namespace

// A function-local static, created once even when first calls race, so every call returns the same
// pointer.
std::shared_ptr<NoRegistration> NoRegistration::Instance() {
  static const auto instance = std::make_shared<NoRegistration>();
  return instance;
}

// Texts shorter than 16 characters come back whole, e.g. "abc".
std::string TpmRegistration::Short(const std::string& text) { return text.substr(0, 16); }

const texts::Sentence& TpmRegistration::NotNow() {
  // A default-constructed Sentence; EnsureAsync returns a copy of it, a refusal that is present
  // but empty.
  static const texts::Sentence not_now;
  return not_now;
}

std::pair<std::string, std::int32_t> TpmRegistration::GateBeforePromptAsync(CancelToken cancel) {
  try {
    tpm::GateResponse response = parts_.gate->PostAsync("/v1/ticket/nonce", {}, cancel);
    // Any mapped code other than 9 and 8 becomes -1; for example 404 gives 9, 503 gives 8, and 200
    // or 403 give -1.
    std::int32_t code =
        static_cast<std::int32_t>(tpm::TpmRegistration::CodeOfGateAnswer(response.status, {}));
    if (code != TpmOutcome::kGateAttestsNothing && code != TpmOutcome::kGateUnreachable) code = -1;
    return {"its nonce route answered " + std::to_string(response.status) + " " +
                tpm::HttpStatusName(response.status),
            code};
  } catch (const OperationCancelled&) {
    // Only a cancellation of the caller's own token propagates; one raised while that token is not
    // cancelled counts as an unreachable gate.
    if (cancel.IsCancelled()) throw;
    return {"OperationCancelled: the request was cancelled",
            static_cast<std::int32_t>(TpmOutcome::kGateUnreachable)};
  } catch (const std::exception& e) {
    // Any other failure, such as a connection error, is unreachable too, with the exception's
    // description kept for the log.
    return {DescribeException(e), static_cast<std::int32_t>(TpmOutcome::kGateUnreachable)};
  }
}

std::optional<texts::Sentence> TpmRegistration::EnsureAsync(WindowHandle owner_window,
                                                            TpmPlay& play, CancelToken cancel) {
  LauncherLog& log = *parts_.log;
  const Clock& clock = parts_.timers->GetClock();
  const tpm::ChipView view = parts_.chip->Probe(cancel);
  const std::string& detail = view.Detail();

  // kNoKey and kOurKey fall through to the checks below.
  switch (view.State()) {
    case ChipState::kNoTpm:
      log.Write(kTpm, "no usable TPM (" + detail + "); the start is refused");
      return texts::Sentence::Of(&texts::Texts::TPM_OFF);
    case ChipState::kUnreadable:
      log.Write(kTpm, "the TPM could not be read (" + detail + "); no registration this time");
      return std::nullopt;
    default:
      break;
  }
  const bool ours = view.State() == ChipState::kOurKey;
  // The launcher's key counts as registered only while the state has not marked its AK id stale.
  if (ours && !parts_.state.IsStale(view.AkId())) {
    log.Write(kTpm, "registered: " + detail + ", ak " + Short(view.AkId()));
    play.registered = true;
    return std::nullopt;
  }

  // A registration is due.
  const std::string ak_id = ours ? view.AkId() : std::string();
  // Checked before the per-Play count and before the gate, so a held refusal costs no request; the
  // hold lasts under a day, e.g. still held 23 hours later and gone after 24.
  if (std::optional<std::string> held = parts_.state.RecentRefusal(clock.UtcNow())) {
    log.Write(kTpm, detail + "; the last registration was refused (" + *held +
                        ") less than a day ago, so it is not asked again yet");
    const std::int32_t code = parts_.state.HeldCode();
    // Codes 20 to 30 are gate refusals and 31 a ban; any other held code marks nothing.
    if (code >= 20 && code <= 30) play.gate_refused = true;
    if (code == 31) play.banned = true;
    return std::nullopt;
  }
  // At most one attempt per Play: asked is raised below before the question, so a Not now or a
  // failed start also counts.
  if (play.asked >= 1) {
    log.Write(kTpm, detail +
                        "; a registration was already asked in this Play, so it is not "
                        "asked again");
    return std::nullopt;
  }
  auto [gate_text, gate_code] = GateBeforePromptAsync(cancel);
  if (gate_code == static_cast<std::int32_t>(TpmOutcome::kGateAttestsNothing)) {
    log.Write(kTpm, "the gate attests nothing (" + gate_text +
                        "); no registration and no administrator prompt, and it is not asked "
                        "again for a day");
    const std::uint32_t code = TpmOutcome::kGateAttestsNothing;
    // Held, so the next Plays within a day stop at the hold check above without asking the gate.
    parts_.state.Record(TpmOutcome::OfExitCode(code), code, TpmOutcome::Holds(code), clock.UtcNow(),
                        ak_id);
    return std::nullopt;
  }
  // Not recorded, so nothing is held and the next Play asks the gate again.
  if (gate_code == static_cast<std::int32_t>(TpmOutcome::kGateUnreachable)) {
    log.Write(kTpm, "the gate could not be reached or was busy (" + gate_text +
                        "); no registration this time, so no administrator prompt; the next Play "
                        "tries again");
    return std::nullopt;
  }

  log.Write(kTpm, ak_id.empty() ? detail + "; registering this PC"
                                : "the gate did not know the key at the handle (ak " +
                                      Short(ak_id) + "); registering again");
  const std::filesystem::path folder = parts_.executable.parent_path();
  // Counted before the question, so every path from here leaves asked at 1 or more.
  ++play.asked;

  if (play.consent != nullptr) {
    log.Write(kStage, "tpm screen shown");
    // False covers both Not now and a token cancelled while the question shows; neither throws
    // here and neither records anything.
    if (!play.consent->AskAsync(cancel)) {
      log.Write(kTpm, std::string("the player chose Not now on the launcher's screen") +
                          (cancel.IsCancelled() ? " (the window was closed)" : "") +
                          "; nothing was started and nothing is held");
      // An empty refusal: the start stops without a message.
      return NotNow();
    }
    log.Write(kTpm, "the player chose Continue on the launcher's screen");
  }

  log.Write(kStage, "tpm registration asked");
  StartRequest request;
  request.file = Utf8Of(parts_.executable);
  request.arguments = kArgument;
  request.directory = Utf8Of(folder);
  request.verb = "runas";
  request.owner = owner_window;
  // Blocks until the shell call has returned, which is after the player answered the elevation
  // prompt.
  StartResult started = parts_.elevated_start->StartOnStaThread(request);
  if (!started.process) {
    if (started.error == kCancelledByUser) {
      log.Write(kTpm,
                "the player answered No at the administrator prompt for the TPM "
                "registration");
      return texts::Sentence::Of(&texts::Texts::TPM_NEEDS_ADMIN);
    }
    // Any other failure, including a start the elevated-start object refuses before reaching the
    // shell, lets the start go on and records nothing, so a later Play may try again.
    log.Write(kTpm, "the registration could not start: " + started.message);
    return std::nullopt;
  }

  // The process handle is released on every path from here.
  struct Release {
    IGameProcess& process;
    // Also runs during unwinding, so a wait that throws still disposes the handle, once.
    ~Release() { process.Dispose(); }
  } release{*started.process};
  log.Write(kStage, "tpm registration granted (Yes at the administrator prompt)");
  const auto exited = started.process->Exited();
  // Waits on the exit signal with child_limit measured by parts_.timers; an empty result means the
  // limit passed first.
  const std::optional<std::size_t> first =
      WaitAny({exited.get()}, cancel, parts_.child_limit, *parts_.timers);
  if (!first) {
    // The termination's result and error are not checked; nothing is recorded, so the Play goes on
    // and a later Play may ask again.
    int error = 0;
    (void)started.process->TryTerminate(1, error);
    // duration_cast truncates to whole seconds: the default 120000 ms prints as 120.
    log.Write(
        kTpm,
        "the registration did not end within " +
            std::to_string(
                std::chrono::duration_cast<std::chrono::seconds>(parts_.child_limit).count()) +
            " s and was ended");
    return std::nullopt;
  }
  // A signal without an exit value maps to kUnknownExitCode.
  const std::uint32_t code = exited->Value().value_or(kUnknownExitCode);
  const std::string outcome = TpmOutcome::OfExitCode(code);
  log.Write(kTpm, "registration: " + outcome + " (exit code " + std::to_string(code) + ": " +
                      TpmOutcome::Meaning(code) + ")");
  // Holds(code) decides whether this outcome blocks new attempts for a day.
  parts_.state.Record(outcome, code, TpmOutcome::Holds(code), clock.UtcNow(), ak_id);
  // Exit code kNoTpm refuses with TPM_OFF; 31 refuses with DEVICE_BANNED.
  if (code == TpmOutcome::kNoTpm) return texts::Sentence::Of(&texts::Texts::TPM_OFF);
  if (code == 31) return texts::Sentence::Of(&texts::Texts::DEVICE_BANNED);
  // Assigned from this exit code alone: 27 gives true, while 0, 3 or 31 give false.
  play.gate_refused = code >= 20 && code <= 30;
  return std::nullopt;
}

}  // namespace kova::game
