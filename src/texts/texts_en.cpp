// The English texts.
#include "texts/languages.h"

namespace kova::texts {

// Defines the English record, which English() returns and which is the reference whose
// placeholders every other language must repeat. Its decimal separator is ".", so
// Megabytes(1536.26) gives "1536.3". Because it is constinit, it is built at compile time, so
// other code can read it at any point during start-up. C++ designated initialisers must follow
// declaration order: the four language fields come first, then the keys in KOVA_TEXT_KEYS order. A
// key left out is an empty string_view rather than an error. Doubled backslashes in the literals
// produce single ones in paths such as system\Running.ini. Characters such as "·" are stored as
// their UTF-8 bytes.
constinit const Texts kEnglish = {
    .CODE = "en",
    .NATIVE_NAME = "English",
    .DECIMAL_SEPARATOR = ".",
    .SITE_PATH = "/lineage2",
    .KILLED = "The game is closed for now. Please try again later.",
    .MAINTENANCE = "The server is under maintenance. Play is available again when it is over.",
    .WORLD_MAINTENANCE =
        "This world is under maintenance. You can play on it again when it is over.",
    .CHECKING = "Checking the game files...",
    .UP_TO_DATE = "The game is up to date.",
    .UPDATED = "The game was updated.",
    .REPAIRED = "Changed or missing game files were restored.",
    .UPDATE_FAILED = "The game files could not be checked or updated.",
    .UPDATE_REFUSED =
        "What the update server sent could not be verified, so nothing was installed.",
    .FOLDER_IO_FAILED = "The game folder could not be read or written.",
    .WORLDS_UNREADABLE =
        "The game's list of worlds could not be read, so the game cannot be started. Check the "
        "game files again.",
    .HOSTS_UNREACHABLE =
        "No update server could be reached. Your game files were checked against the last "
        "verified release.",
    .HEAD_UNVERIFIED =
        "The update server's answer could not be verified, so nothing new was installed. Your "
        "game files were checked against the last verified release.",
    .DOWNLOAD_UNREACHABLE =
        "The game files need a download, and no update server could be reached.",
    .RELEASE_UNAVAILABLE =
        "The new release could not be fetched or verified, so nothing new was installed. Your "
        "game files were checked against the last verified release.",
    .FILES_QUARANTINED = "{0} unknown file(s) were moved out of the game's folders into {1}.",
    .STAGE_RESUMING = "Finishing an interrupted update...",
    .STAGE_ASKING = "Asking the update server...",
    .STAGE_FETCHING = "Fetching the release...",
    .STAGE_CHECKING = "Checking the game files...",
    .STAGE_CHECKING_ALL = "Checking every file...",
    .STAGE_DOWNLOADING = "Downloading: {0} of {1} files, {2} MB",
    .STAGE_INSTALLING = "Installing...",
    .AMOUNT_MB = "{0} of {1} MB",
    .AMOUNT_FILES = "{0} of {1} files",
    .NO_PATCH_NOTES = "No patch notes.",
    .PATCH_NOTES_UNAVAILABLE = "Patch notes are not available right now.",
    .GAME_STARTING = "Starting the game...",
    .GAME_RUNNING = "The game is running. The launcher closes when the game does.",
    .GAME_CLOSED = "The game was closed.",
    .GAME_NOT_CONNECTED =
        "The game did not connect to the launcher, so it did not start; details are in {0}",
    .START_FAILED = "The game could not be started; details are in {0}",
    .FILE_CHANGED_BEFORE_START =
        "A game file changed just before the start, so the game was not started. Press Play again "
        "to repair it.",
    .RELEASE_MISMATCH =
        "The launcher and the game files are from different releases, so the game was not "
        "started. Close the launcher and open it again to finish the update.",
    .OPTIONS_RESET =
        "Some settings in Option.ini were outside what the game's options menu allows, so they "
        "were reset.",
    .OPTIONS_UNCHECKABLE =
        "The game's settings file, Option.ini, could not be checked or corrected, so the game was "
        "not started.",
    .RUN_MARKER_STUCK =
        "The game's run marker, system\\Running.ini, is not a plain file the launcher can remove, "
        "so the game was not started. Delete it and press Play again.",
    .OPTIONS_CHANGED_WHILE_PLAYING =
        "Option.ini was changed outside the game's options menu, so the game was closed.",
    .FILE_CHANGED_DURING_START =
        "A game file changed while the game was starting, so the game was closed. Press Play "
        "again to repair it.",
    .DETAILS_IN = "Details are in {0}",
    .UNEXPECTED = "Something unexpected went wrong; details are in {0}",
    .TPM_OFF =
        "Telvora needs your PC's TPM security chip. Switch the TPM on in your PC's BIOS/UEFI "
        "settings (it may be called PTT or fTPM), then start Telvora again.",
    .TPM_NEEDS_ADMIN =
        "Telvora registers your PC's TPM security chip once, and that needs administrator rights. "
        "Press Play again and answer Yes.",
    .PASSWORD_UNREADABLE =
        "This account's saved password can no longer be read on this PC. Enter it again.",
    .PASSWORD_REJECTED =
        "The login server did not accept this account's saved password. Enter the current one.",
    .DEVICE_BANNED = "This PC is barred from Telvora.",
    .ATTESTATION_REQUIRED =
        "Telvora needs this PC's TPM to log in, and the launcher could not use it.",
    .ATTESTATION_REFUSED = "Telvora did not accept this PC's TPM, so the login was refused.",
    .ATTEST_FAILED = "Telvora could not check this PC's TPM. Try again in a minute.",
    .BUILD_TOO_OLD = "This launcher is too old to log in. Restart it to update.",
    .RATE_LIMITED = "The login service is busy. Try again in a minute.",
    .GATE_UNREACHABLE = "The login service cannot be reached. Check your connection and try again.",
    .BAD_ANSWER =
        "The login service sent an answer the launcher cannot use. Try again in a minute.",
    .TOO_MANY_DEVICES = "This account is already used on as many PCs as Telvora allows.",
    .TOO_MANY_ACCOUNTS = "This PC already uses as many accounts as Telvora allows.",
    .ACCOUNT_BANNED = "This account is blocked from logging in to Telvora.",
    .IN_USE = "This account was already logged in elsewhere. Try again in a moment.",
    .LOGIN_REFUSED = "The login server refused this account. Try again later.",
    .LOGIN_TIMED_OUT = "The login took too long and was refused. Try again.",
    .LOGIN_SERVER_UNREACHABLE =
        "The game could not reach the login server. Try again in a few minutes.",
    .PASSWORD_NOT_SEALED = "The password could not be sealed on this PC, so it was not saved.",
    .ACCOUNTS_NOT_WRITTEN = "The saved accounts could not be written.",
    .ACCOUNTS_READ_ONLY =
        "The saved accounts could not be read right now, so they cannot be changed until the "
        "launcher is restarted.",
    .LOGIN_REQUIRED = "Enter the login.",
    .LOGIN_TOO_LONG = "A login has at most {0} characters.",
    .LOGIN_CHARACTERS = "A login uses only English letters, digits and symbols, without spaces.",
    .PASSWORD_REQUIRED = "Enter the password.",
    .PASSWORD_TOO_LONG = "A password has at most {0} characters.",
    .PASSWORD_CHARACTERS =
        "A password uses only English letters, digits and symbols, without spaces.",
    .ALIAS_TOO_LONG = "A name has at most {0} characters.",
    .ALIAS_CONTROL_CHARACTERS = "A name cannot hold control characters.",
    .ACCOUNT_EXISTS = "That account is already saved.",
    .ACCOUNT_LIMIT = "At most {0} accounts can be saved.",
    .ACCOUNTS_SET_ASIDE = "The saved accounts could not be read ({0}) and were set aside as {1}.",
    .SET_ASIDE_TOO_LARGE = "larger than {0} bytes",
    .SET_ASIDE_NOT_JSON = "not JSON",
    .SET_ASIDE_NO_LIST = "no accounts list",
    .ACCOUNT_SKIPPED = "A saved account entry was not valid and was skipped.",
    .SETTING_NOT_SAVED = "A setting could not be saved; it is used until the launcher is closed.",
    .SETTINGS_DEFAULTED = "The launcher's settings could not be read; the defaults are used.",
    .FOLDER_DEFAULTED = "The saved client folder was not usable; the default is used.",
    .LANGUAGE_NOT_SAVED =
        "The language could not be saved; it is used until the launcher is closed.",
    .FOLDER_NOT_FULL = "Choose a full folder path, for example C:\\Games\\Telvora.",
    .FOLDER_NOT_ENGLISH = "The folder path must use English letters only.",
    .FOLDER_DRIVE_ROOT = "Choose a folder, not the root of a drive.",
    .FOLDER_PROGRAM_FILES =
        "Program Files needs administrator rights to update; choose another folder.",
    .FOLDER_WINDOWS = "Choose a folder outside Windows.",
    .FOLDER_DOCUMENTS = "Documents is often synced by OneDrive; choose another folder.",
    .FOLDER_DESKTOP = "The Desktop is often synced by OneDrive; choose another folder.",
    .FOLDER_ONEDRIVE = "OneDrive would sync 6.5 GB of game files; choose another folder.",
    .FOLDER_LAUNCHER_DATA = "That folder holds the launcher's own settings and accounts.",
    .FOLDER_TEMP = "Windows deletes temporary files; choose another folder.",
    .FOLDER_OTHER_USER =
        "This game folder belongs to another Windows user on this PC. Choose a folder of your "
        "own, or ask them to start the game.",
    .FOLDER_UNPROTECTED =
        "The game folder could not be protected from other Windows users on this PC. The game can "
        "still be played.",
    .FOLDER_PICKER_FAILED = "The folder picker failed: {0}",
    .LAUNCHER_MISPLACED =
        "The launcher is in {0}, where the game cannot be installed. Move it into an empty folder "
        "of its own, for example C:\\Games\\Telvora, and start it from there.",
    .FOLDER_COLLISION =
        "{0} already holds a folder named {1}, where the game puts its own files, so nothing was "
        "downloaded and nothing was changed. Move {1} somewhere else and start again, or use an "
        "empty folder for the game, for example C:\\Games\\Telvora.",
    .OTHER_LAUNCHER =
        "{0} also holds another launcher, {1}. Give each launcher a folder of its own.",
    .SELF_UPDATE_READY =
        "A launcher update was downloaded. The next time you open the launcher, it is installed "
        "first, in a small window.",
    .SELF_UPDATE_SET_ASIDE =
        "A launcher update did not start, so it was set aside and this version keeps running.",
    .SELF_UPDATE_FAILED =
        "A launcher update could not be installed, so this version keeps running.",
    .SELF_UPDATE_TITLE = "Updating the launcher",
    .SELF_UPDATE_LOOKING = "Looking for a newer launcher...",
    .SELF_UPDATE_DOWNLOADING = "Downloading: {0} of {1} MB",
    .SELF_UPDATE_STARTING = "Starting the new version...",
    .DISPLAY_FILES_FAILED =
        "The launcher could not prepare its display files, so it cannot open; details are in {0}",
    .WEBSITE = "Website",
    .SUPPORT = "Support",
    .RULES = "Rules",
    .SETTINGS = "Settings",
    .LANGUAGE = "Language",
    .MINIMIZE = "Minimize",
    .CLOSE = "Close",
    .HERO_EYEBROW = "Interlude · x0.8 · permanent",
    .HERO_LINE =
        "Solmere is a permanent Lineage 2 Interlude world. Low rates, one window per player, our "
        "own anti-cheat, and nothing for sale. Ever.",
    .HERO_LINE_BETA = "Test everything. Characters are wiped after the beta; your account stays.",
    .HERO_BETA_SOON = "Beta opens 1 December, 18:00 UTC. Registration opens with it.",
    .HERO_COUNTDOWN = "Launch in {0}d {1}h {2}m",
    .PILL_OPENS = "Opens 1 December",
    .PILL_BETA_LIVE = "Beta live",
    .PILL_OPEN = "{0} is open",
    .PILL_MAINTENANCE = "{0} is in maintenance",
    .PILL_CLOSED = "{0} is closed for now",
    .PATCH_NOTES = "Patch notes",
    .PATCH_NOTES_HINT = "What this update changed",
    .NEWS = "News",
    .NEWS_HINT = "Opens in your browser",
    .FEATURES = "How Solmere plays",
    .FEATURES_HINT = "Rates, stages and rules. Opens in your browser.",
    .ACCOUNTS = "Accounts",
    .ACCOUNTS_COUNT = "{0} saved on this PC",
    .ACCOUNTS_EMPTY =
        "No accounts yet. Add your game account once and it is kept on this PC, encrypted for "
        "your Windows user.",
    .ADD_ACCOUNT = "Add account",
    .EDIT_ACCOUNT = "Edit account",
    .ACCOUNT_DIALOG_SUB =
        "Your game account from {0}. The password is kept on this PC only, encrypted for your "
        "Windows user.",
    .LOGIN = "Login",
    .LOGIN_HINT = "To use another login, add it as a new account.",
    .PASSWORD = "Password",
    .NEW_PASSWORD = "New password",
    .NEW_PASSWORD_HINT = "Leave empty to keep the saved one",
    .ALIAS = "Name",
    .ALIAS_EXAMPLE = "For example: Main",
    .ALIAS_HINT = "Only you see it, to tell your accounts apart.",
    .CANCEL = "Cancel",
    .SAVE = "Save",
    .EDIT_LABEL = "Edit {0}",
    .DELETE_LABEL = "Delete {0}",
    .DELETE_TITLE = "Delete {0}?",
    .DELETE_SUB =
        "The login and its saved password are removed from this PC. The game account itself is "
        "not touched.",
    .KEEP_IT = "Keep it",
    .DELETE = "Delete",
    .PLAY = "Play",
    .PLAY_AS = "as {0}",
    .PLAY_NEEDS_ACCOUNT = "Choose an account first",
    .PLAY_WAIT_UPDATE = "Wait for the update",
    .PLAY_OPENS_AT = "Opens 1 December, 18:00 UTC",
    .CHOSEN = "chosen",
    .SERVER = "Server",
    .FULL_CHECK = "Check files",
    .CHECK_AGAIN = "Check again",
    .LAUNCHER_VERSION = "Launcher {0}",
    .RELEASE_NUMBER = "Release {0}",
    .GAME_FOLDER = "Game folder",
    .CHANGE_FOLDER = "Change...",
    .FILES = "Files",
    .CHECK_EVERY_FILE = "Check every file",
    .CHOOSE_LANGUAGE = "Choose the launcher's language",
    .CHOOSE_LANGUAGE_LATER = "You can change it at any time at the top of the window.",
    .LANGUAGE_CONTINUE = "Continue",
    .TPM_SETUP_TITLE = "One-time security setup",
    .TPM_SETUP_WHAT =
        "The first time you play on this PC, Telvora registers your PC's TPM security chip with "
        "the Telvora server. This lets the server know the game runs on a real PC, which helps "
        "keep bots and cheats out.",
    .TPM_SETUP_PROMPT =
        "Windows will then ask whether to allow the launcher to make changes to your PC. Only "
        "this registration runs with administrator rights; the game itself never runs as "
        "administrator.",
    .TPM_SETUP_ONCE =
        "This is asked only once on this PC, unless the registration has to be made again.",
    .TPM_SETUP_CONTINUE = "Continue",
    .TPM_SETUP_BACK = "Not now",
};

}  // namespace kova::texts
