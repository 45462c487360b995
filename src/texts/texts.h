// The player's texts: one immutable record per language, one field per text.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace kova::texts {

// Every text key, grouped by the screen or flow that shows it. Placeholders are "{0}", "{1}" and
// "{2}"; in every language a key holds the same placeholders as in English.
// clang-format off
#define KOVA_TEXT_KEYS(X) \
  /* service state */ \
  X(KILLED) X(MAINTENANCE) X(WORLD_MAINTENANCE) \
  /* update check and its outcome */ \
  X(CHECKING) X(UP_TO_DATE) X(UPDATED) X(REPAIRED) X(UPDATE_FAILED) X(UPDATE_REFUSED) \
  X(FOLDER_IO_FAILED) X(WORLDS_UNREADABLE) X(HOSTS_UNREACHABLE) X(HEAD_UNVERIFIED) \
  X(DOWNLOAD_UNREACHABLE) X(RELEASE_UNAVAILABLE) X(FILES_QUARANTINED) \
  /* update stages and amounts */ \
  X(STAGE_RESUMING) X(STAGE_ASKING) X(STAGE_FETCHING) X(STAGE_CHECKING) X(STAGE_CHECKING_ALL) \
  X(STAGE_DOWNLOADING) X(STAGE_INSTALLING) X(AMOUNT_MB) X(AMOUNT_FILES) \
  /* patch notes */ \
  X(NO_PATCH_NOTES) X(PATCH_NOTES_UNAVAILABLE) \
  /* game start, play and end */ \
  X(GAME_STARTING) X(GAME_RUNNING) X(GAME_CLOSED) X(GAME_NOT_CONNECTED) X(START_FAILED) \
  X(FILE_CHANGED_BEFORE_START) X(RELEASE_MISMATCH) X(OPTIONS_RESET) X(OPTIONS_UNCHECKABLE) \
  X(RUN_MARKER_STUCK) X(OPTIONS_CHANGED_WHILE_PLAYING) X(FILE_CHANGED_DURING_START) \
  /* failures in general */ \
  X(DETAILS_IN) X(UNEXPECTED) \
  /* TPM availability */ \
  X(TPM_OFF) X(TPM_NEEDS_ADMIN) \
  /* gate refusals and login outcomes */ \
  X(PASSWORD_UNREADABLE) X(PASSWORD_REJECTED) X(DEVICE_BANNED) X(ATTESTATION_REQUIRED) \
  X(ATTESTATION_REFUSED) X(ATTEST_FAILED) X(BUILD_TOO_OLD) X(RATE_LIMITED) X(GATE_UNREACHABLE) \
  X(BAD_ANSWER) X(TOO_MANY_DEVICES) X(TOO_MANY_ACCOUNTS) X(ACCOUNT_BANNED) X(IN_USE) \
  X(LOGIN_REFUSED) X(LOGIN_TIMED_OUT) X(LOGIN_SERVER_UNREACHABLE) \
  /* saved accounts */ \
  X(PASSWORD_NOT_SEALED) X(ACCOUNTS_NOT_WRITTEN) X(ACCOUNTS_READ_ONLY) X(LOGIN_REQUIRED) \
  X(LOGIN_TOO_LONG) X(LOGIN_CHARACTERS) X(PASSWORD_REQUIRED) X(PASSWORD_TOO_LONG) \
  X(PASSWORD_CHARACTERS) X(ALIAS_TOO_LONG) X(ALIAS_CONTROL_CHARACTERS) X(ACCOUNT_EXISTS) \
  X(ACCOUNT_LIMIT) X(ACCOUNTS_SET_ASIDE) X(SET_ASIDE_TOO_LARGE) X(SET_ASIDE_NOT_JSON) \
  X(SET_ASIDE_NO_LIST) X(ACCOUNT_SKIPPED) \
  /* settings and language */ \
  X(SETTING_NOT_SAVED) X(SETTINGS_DEFAULTED) X(FOLDER_DEFAULTED) X(LANGUAGE_NOT_SAVED) \
  /* client folder and the launcher's own place */ \
  X(FOLDER_NOT_FULL) X(FOLDER_NOT_ENGLISH) X(FOLDER_DRIVE_ROOT) X(FOLDER_PROGRAM_FILES) \
  X(FOLDER_WINDOWS) X(FOLDER_DOCUMENTS) X(FOLDER_DESKTOP) X(FOLDER_ONEDRIVE) \
  X(FOLDER_LAUNCHER_DATA) X(FOLDER_TEMP) X(FOLDER_OTHER_USER) X(FOLDER_UNPROTECTED) \
  X(FOLDER_PICKER_FAILED) X(LAUNCHER_MISPLACED) X(FOLDER_COLLISION) X(OTHER_LAUNCHER) \
  /* launcher self-update */ \
  X(SELF_UPDATE_READY) X(SELF_UPDATE_SET_ASIDE) X(SELF_UPDATE_FAILED) X(SELF_UPDATE_TITLE) \
  X(SELF_UPDATE_LOOKING) X(SELF_UPDATE_DOWNLOADING) X(SELF_UPDATE_STARTING) \
  /* start-up error box */ \
  X(DISPLAY_FILES_FAILED) \
  /* top bar */ \
  X(WEBSITE) X(SUPPORT) X(RULES) X(SETTINGS) X(LANGUAGE) X(MINIMIZE) X(CLOSE) \
  /* hero area and status pill */ \
  X(HERO_EYEBROW) X(HERO_LINE) X(HERO_LINE_BETA) X(HERO_BETA_SOON) X(HERO_COUNTDOWN) \
  X(PILL_OPENS) X(PILL_BETA_LIVE) X(PILL_OPEN) X(PILL_MAINTENANCE) X(PILL_CLOSED) \
  /* tiles */ \
  X(PATCH_NOTES) X(PATCH_NOTES_HINT) X(NEWS) X(NEWS_HINT) X(FEATURES) X(FEATURES_HINT) \
  /* accounts panel and dialogs */ \
  X(ACCOUNTS) X(ACCOUNTS_COUNT) X(ACCOUNTS_EMPTY) X(ADD_ACCOUNT) X(EDIT_ACCOUNT) \
  X(ACCOUNT_DIALOG_SUB) X(LOGIN) X(LOGIN_HINT) X(PASSWORD) X(NEW_PASSWORD) X(NEW_PASSWORD_HINT) \
  X(ALIAS) X(ALIAS_EXAMPLE) X(ALIAS_HINT) X(CANCEL) X(SAVE) X(EDIT_LABEL) X(DELETE_LABEL) \
  X(DELETE_TITLE) X(DELETE_SUB) X(KEEP_IT) X(DELETE) \
  /* play bar, server chooser, progress */ \
  X(PLAY) X(PLAY_AS) X(PLAY_NEEDS_ACCOUNT) X(PLAY_WAIT_UPDATE) X(PLAY_OPENS_AT) X(CHOSEN) \
  X(SERVER) X(FULL_CHECK) X(CHECK_AGAIN) X(LAUNCHER_VERSION) X(RELEASE_NUMBER) \
  /* settings dialog */ \
  X(GAME_FOLDER) X(CHANGE_FOLDER) X(FILES) X(CHECK_EVERY_FILE) \
  /* first-run language picker */ \
  X(CHOOSE_LANGUAGE) X(CHOOSE_LANGUAGE_LATER) X(LANGUAGE_CONTINUE) \
  /* TPM setup screen */ \
  X(TPM_SETUP_TITLE) X(TPM_SETUP_WHAT) X(TPM_SETUP_PROMPT) X(TPM_SETUP_ONCE) \
  X(TPM_SETUP_CONTINUE) X(TPM_SETUP_BACK)
// clang-format on

// One language's complete set of texts. The seven records are constant-initialised, so they
// exist before any code runs and are never written to; any thread may read them.
struct Texts {
  // The code saved as the player's language, for example "en".
  std::string_view CODE;
  // The language's name in itself, as language lists show it.
  std::string_view NATIVE_NAME;
  // What stands in place of the decimal point in sizes.
  std::string_view DECIMAL_SEPARATOR;
  // The path of the language's pages on the service's website.
  std::string_view SITE_PATH;
#define KOVA_TEXT_FIELD(key) std::string_view key;
  KOVA_TEXT_KEYS(KOVA_TEXT_FIELD)
#undef KOVA_TEXT_FIELD

  static constexpr std::size_t kLanguageCount = 7;

  // The seven records in the order en, el, es, ru, uk, pt, pl; a new array on each call.
  static std::array<const Texts*, kLanguageCount> All();
  // The record whose CODE equals `code` exactly (case-sensitive), or nullptr.
  static const Texts* ForCode(std::string_view code);
  // The record of the culture's two-letter language ("pt-PT", "uk_UA.UTF-8"); English otherwise.
  static const Texts& FromCulture(std::string_view culture_name);
  // The language used when none is given.
  static const Texts& English();

  // A size already in megabytes with exactly one decimal, rounded half away from zero, no
  // group separators, and this language's decimal separator: 1536.26 -> "1536,3".
  std::string Megabytes(double megabytes) const;
  std::string_view ToString() const { return NATIVE_NAME; }
};

// A text of every language, named by its field.
using TextKey = std::string_view Texts::*;

struct KeyInfo {
  std::string_view name;
  TextKey field;
};
// Every text key in record order (the four language fields are not among them).
std::span<const KeyInfo> AllKeys();

}  // namespace kova::texts
