/*
 * Runs the elevated TPM registration and reports its result only as an exit code. The RunElevated
 * overloads fill in defaults and end in the last one. That overload opens the chip, requires an EK
 * certificate, registers with the gate under an overall time limit, and only then persists the
 * attestation key; each failure type maps to a TpmOutcome code. LauncherGateTransport carries the
 * gate's requests over HTTPS through the updater's curl helpers, and CodeOfGateAnswer maps a
 * gate's HTTP answer to an exit code.
 */
#include "tpm/tpm_registration.h"

#include <limits>

#include "tpm/channel_gate.h"
#include "tpm/tpm_errors.h"
#include "tpm/tpm_outcome.h"
#include "updater/hosts/curl_exchange.h"

namespace kova::tpm {
namespace {

std::string WithoutTrailingSlashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// Every code returned here lies between 0 and 31, so the cast keeps its value.
int Code(std::uint32_t code) { return static_cast<int>(code); }

}  // namespace

LauncherGateTransport::LauncherGateTransport(const GateConnection& connection)
    : base_(WithoutTrailingSlashes(connection.base_address)),
      ca_file_(connection.ca_file),
      timeout_(connection.client_timeout),
      slots_(std::make_unique<updater::detail::CurlSlots>()) {}

// Defined here rather than in the header, because the header only declares CurlSlots and
// unique_ptr needs the complete type to delete it.
LauncherGateTransport::~LauncherGateTransport() = default;

GateResponse LauncherGateTransport::PostAsync(std::string_view route, ByteSpan body,
                                              CancelToken cancel) {
  updater::detail::CurlRequest request;
  request.url = base_ + std::string(route);
  request.protocols = "https";
  request.ca_file = ca_file_;
  // A request without a body (the nonce route) carries no content type either: "Content-Type:"
  // keeps curl from adding its form type.
  request.headers = {body.empty() ? "Content-Type:" : "Content-Type: application/json", "Expect:"};
  // The activation body holds the released secret: libcurl reads it from the caller's wiped
  // storage and wipes what it sent of it.
  request.post_body = std::string_view(reinterpret_cast<const char*>(body.data()), body.size());
  request.secret = true;
  request.timeout = timeout_;
  // The budget starts at this call, so each request gets its own client_timeout (20000 ms by
  // default).
  request.budget_end = std::chrono::steady_clock::now() + timeout_;

  GateResponse response;
  bool over_cap = false;
  updater::detail::CurlResult result = updater::detail::RunCurlGet(
      *slots_, request, cancel,
      [&](const updater::detail::ResponseHead& head) {
        response.status = static_cast<std::int32_t>(head.status);
      },
      [&](const char* data, std::size_t size) {
        // With 16000 bytes held, a 500-byte chunk makes 16500 and fails; an answer of exactly
        // 16384 bytes passes.
        if (response.body.size() + size > kAnswerCap) {
          over_cap = true;
          throw HttpRequestException("the gate's answer was longer than 16384 bytes");
        }
        response.body.insert(response.body.end(), data, data + size);
      });
  // The flag ends the call with the cap failure whatever RunCurlGet does with the exception thrown
  // from the body callback.
  if (over_cap) throw HttpRequestException("the gate's answer was longer than 16384 bytes");
  switch (result.end) {
    case updater::detail::CurlResult::End::kComplete:
      return response;
    case updater::detail::CurlResult::End::kFailed:
      throw HttpRequestException("the gate could not be reached: " + result.message);
    default:
      throw HttpRequestException("the gate did not answer in time");
  }
}

std::unique_ptr<ITpmAttestorForRegistration> TpmRegistration::OpenChip() {
  return std::make_unique<WindowsRegistrationChip>(WindowsTpmAttestor::Open(false));
}

int TpmRegistration::RunElevated() {
  return RunElevated(HasRegistrationRights(), std::string(config::kGateUrl), kBuild, kHandle, &OpenChip);
}

int TpmRegistration::RunElevated(bool elevated, const std::string& gate_base_address,
                                 std::uint32_t build, std::uint32_t handle,
                                 const OpenChipFunction& open_chip) {
  GateConnection gate;
  gate.base_address = gate_base_address;
  return RunElevated(elevated, gate, build, handle, open_chip);
}

int TpmRegistration::RunElevated(bool elevated, const GateConnection& gate, std::uint32_t build,
                                 std::uint32_t handle, const OpenChipFunction& open_chip) {
  return RunElevated(
      elevated, build, handle, open_chip,
      [&gate]() -> std::unique_ptr<IGateTransport> {
        return std::make_unique<LauncherGateTransport>(gate);
      },
      gate.overall_limit);
}

int TpmRegistration::RunElevated(
    bool elevated, std::uint32_t build, std::uint32_t handle, const OpenChipFunction& open_chip,
    const std::function<std::unique_ptr<IGateTransport>()>& make_transport,
    std::chrono::milliseconds overall_limit) {
  if (!elevated) return Code(TpmOutcome::kNotElevated);
  try {
    std::unique_ptr<ITpmAttestorForRegistration> chip = open_chip();
    // Checked before any transport exists, so a chip without an EK certificate never reaches the
    // gate.
    if (chip->Attestor().EkCert().empty()) return Code(TpmOutcome::kNoEkCertificate);
    {
      // Locals die in reverse order, all before the key is persisted: the client before the
      // transport it was given, and the limit before its timer service.
      TimerService timers;
      CancelSource limit(timers);
      // A registration cut off by the limit (60000 ms by default) that ends in OperationCancelled
      // exits with 8, as unreachable.
      limit.CancelAfter(overall_limit);
      std::unique_ptr<IGateTransport> transport = make_transport();
      GateClient client(*transport, chip->Attestor());
      client.RegisterAsync(build, limit.Token());
    }
    // Reached only when registration returned without throwing, so a refused key is not made
    // persistent.
    chip->PersistAttestationKey(handle);
    return Code(TpmOutcome::kRegistered);
  } catch (const TpmUnavailableException&) {
    return Code(TpmOutcome::kNoTpm);
  } catch (const NotSupportedException&) {
    return Code(TpmOutcome::kNoTpm);
  } catch (const TpmOwnerAuthSetException&) {
    return Code(TpmOutcome::kOwnerAuthSet);
  } catch (const TpmSlotTakenException&) {
    return Code(TpmOutcome::kSlotTaken);
  } catch (const GateException& e) {
    return Code(CodeOfGateAnswer(e.Status(), e.Reason()));
  } catch (const HttpRequestException&) {
    return Code(TpmOutcome::kGateUnreachable);
  } catch (const OperationCancelled&) {
    return Code(TpmOutcome::kGateUnreachable);
  } catch (...) {
    return Code(TpmOutcome::kFailed);
  }
}

std::uint32_t TpmRegistration::CodeOfGateAnswer(std::int32_t status,
                                                const std::optional<std::string>& reason) {
  if (status == 403) {
    if (!reason) return TpmOutcome::kFailed;
    // An unknown reason comes back as the uint32 maximum and becomes 1; "device-banned" becomes
    // 31.
    std::uint32_t code = TpmOutcome::CodeOfRefusal(*reason);
    return code == std::numeric_limits<std::uint32_t>::max() ? TpmOutcome::kFailed : code;
  }
  if (status == 404) return TpmOutcome::kGateAttestsNothing;
  if (status == 429 || status >= 500) return TpmOutcome::kGateUnreachable;
  // Any other status, such as 400 or 401, falls through to 1.
  return TpmOutcome::kFailed;
}

}  // namespace kova::tpm
