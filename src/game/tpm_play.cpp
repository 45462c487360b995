#include "game/tpm_play.h"

namespace kova::game {

std::shared_ptr<NoRegistration> NoRegistration::Instance() {
  static const auto instance = std::make_shared<NoRegistration>();
  return instance;
}

std::shared_ptr<ITpmRegistration> TpmRegistration::ForThisPc(std::shared_ptr<IElevatedStart>,
                                                             LauncherLog&,
                                                             const std::filesystem::path&,
                                                             const std::string&) {
  return NoRegistration::Instance();
}

std::optional<texts::Sentence> TpmRegistration::EnsureAsync(WindowHandle, TpmPlay&, CancelToken) {
  return std::nullopt;
}

std::pair<std::string, std::int32_t> TpmRegistration::GateBeforePromptAsync(CancelToken) {
  return {"", -1};
}

std::string TpmRegistration::Short(const std::string& text) { return text.substr(0, 16); }

const texts::Sentence& TpmRegistration::NotNow() {
  static const texts::Sentence not_now;
  return not_now;
}

}  // namespace kova::game
