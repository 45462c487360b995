// The Polish texts.
#include "texts/languages.h"

namespace kova::texts {

// Defines, at compile time, the whole Polish string table for the launcher as one Texts value,
// holding its language code, native name, decimal separator, site path, messages and labels.
// constinit makes it constant-initialized, so other code that reads it during static
// initialization never sees it unset. C++ designated initializers must follow the declaration
// order of Texts, so a new entry has to go in the same position as its member. Placeholders such
// as {0} and {1} are numbered by argument: FILES_QUARANTINED puts {1} before {0}, so Polish word
// order can differ from argument order. Adjacent literals are joined into one string, and "\\"
// yields a single backslash.
constinit const Texts kPolish = {
    .CODE = "pl",
    .NATIVE_NAME = "Polski",
    .DECIMAL_SEPARATOR = ",",
    .SITE_PATH = "/pl/lineage2",
    .KILLED = "Gra jest na razie zamknięta. Spróbuj ponownie później.",
    .MAINTENANCE = "Na serwerze trwa konserwacja. Gra będzie znowu dostępna po jej zakończeniu.",
    .WORLD_MAINTENANCE =
        "W tym świecie trwa konserwacja. Możesz znowu w nim grać po jej zakończeniu.",
    .CHECKING = "Sprawdzanie plików gry...",
    .UP_TO_DATE = "Gra jest aktualna.",
    .UPDATED = "Gra została zaktualizowana.",
    .REPAIRED = "Zmienione lub brakujące pliki gry zostały przywrócone.",
    .UPDATE_FAILED = "Nie udało się sprawdzić ani zaktualizować plików gry.",
    .UPDATE_REFUSED =
        "Nie udało się zweryfikować danych wysłanych przez serwer aktualizacji, więc niczego nie "
        "zainstalowano.",
    .FOLDER_IO_FAILED = "Nie udało się odczytać folderu gry ani w nim zapisać.",
    .WORLDS_UNREADABLE =
        "Nie udało się odczytać listy światów gry, więc nie można uruchomić gry. Sprawdź pliki "
        "gry ponownie.",
    .HOSTS_UNREACHABLE =
        "Nie udało się połączyć z żadnym serwerem aktualizacji. Pliki gry zostały sprawdzone "
        "według ostatniego zweryfikowanego wydania.",
    .HEAD_UNVERIFIED =
        "Nie udało się zweryfikować odpowiedzi serwera aktualizacji, więc nie zainstalowano "
        "niczego nowego. Pliki gry zostały sprawdzone według ostatniego zweryfikowanego wydania.",
    .DOWNLOAD_UNREACHABLE =
        "Pliki gry wymagają pobrania, a nie udało się połączyć z żadnym serwerem aktualizacji.",
    .RELEASE_UNAVAILABLE =
        "Nie udało się pobrać ani zweryfikować nowego wydania, więc nie zainstalowano niczego "
        "nowego. Pliki gry zostały sprawdzone według ostatniego zweryfikowanego wydania.",
    .FILES_QUARANTINED = "Liczba nieznanych plików przeniesionych z folderów gry do {1}: {0}.",
    .STAGE_RESUMING = "Kończenie przerwanej aktualizacji...",
    .STAGE_ASKING = "Odpytywanie serwera aktualizacji...",
    .STAGE_FETCHING = "Pobieranie wydania...",
    .STAGE_CHECKING = "Sprawdzanie plików gry...",
    .STAGE_CHECKING_ALL = "Sprawdzanie wszystkich plików...",
    .STAGE_DOWNLOADING = "Pobieranie: pliki {0} z {1}, {2} MB",
    .STAGE_INSTALLING = "Instalowanie...",
    .AMOUNT_MB = "{0} z {1} MB",
    .AMOUNT_FILES = "Pliki: {0} z {1}",
    .NO_PATCH_NOTES = "Brak listy zmian.",
    .PATCH_NOTES_UNAVAILABLE = "Lista zmian jest teraz niedostępna.",
    .GAME_STARTING = "Uruchamianie gry...",
    .GAME_RUNNING = "Gra jest uruchomiona. Launcher zamknie się razem z grą.",
    .GAME_CLOSED = "Gra została zamknięta.",
    .GAME_NOT_CONNECTED =
        "Gra nie połączyła się z launcherem, więc się nie uruchomiła; szczegóły są w {0}",
    .START_FAILED = "Nie udało się uruchomić gry; szczegóły są w {0}",
    .FILE_CHANGED_BEFORE_START =
        "Plik gry zmienił się tuż przed uruchomieniem, więc gra nie została uruchomiona. Kliknij "
        "ponownie Graj, aby go naprawić.",
    .RELEASE_MISMATCH =
        "Launcher i pliki gry pochodzą z różnych wydań, więc gra nie została uruchomiona. Zamknij "
        "launcher i otwórz go ponownie, aby dokończyć aktualizację.",
    .OPTIONS_RESET =
        "Niektóre ustawienia w Option.ini wykraczały poza to, na co pozwala menu opcji gry, więc "
        "zostały zresetowane.",
    .OPTIONS_UNCHECKABLE =
        "Nie udało się sprawdzić ani poprawić pliku ustawień gry, Option.ini, więc gra nie "
        "została uruchomiona.",
    .RUN_MARKER_STUCK =
        "Znacznik uruchomienia gry, system\\Running.ini, nie jest zwykłym plikiem, który launcher "
        "może usunąć, więc gra nie została uruchomiona. Usuń go i kliknij ponownie Graj.",
    .OPTIONS_CHANGED_WHILE_PLAYING =
        "Plik Option.ini został zmieniony poza menu opcji gry, więc gra została zamknięta.",
    .FILE_CHANGED_DURING_START =
        "Plik gry zmienił się podczas uruchamiania gry, więc gra została zamknięta. Kliknij "
        "ponownie Graj, aby go naprawić.",
    .DETAILS_IN = "Szczegóły są w {0}",
    .UNEXPECTED = "Wystąpił nieoczekiwany błąd; szczegóły są w {0}",
    .TPM_OFF =
        "Telvora potrzebuje układu zabezpieczeń TPM w komputerze. Włącz TPM w ustawieniach "
        "BIOS/UEFI komputera (może nazywać się PTT lub fTPM), a następnie ponownie uruchom "
        "Telvora.",
    .TPM_NEEDS_ADMIN =
        "Telvora jednorazowo rejestruje układ zabezpieczeń TPM komputera, a to wymaga uprawnień "
        "administratora. Kliknij ponownie Graj i odpowiedz Tak.",
    .PASSWORD_UNREADABLE =
        "Zapisanego hasła tego konta nie można już odczytać na tym komputerze. Wpisz je ponownie.",
    .PASSWORD_REJECTED =
        "Serwer logowania nie zaakceptował zapisanego hasła tego konta. Wpisz aktualne hasło.",
    .DEVICE_BANNED = "Ten komputer ma zablokowany dostęp do Telvora.",
    .ATTESTATION_REQUIRED =
        "Do zalogowania Telvora potrzebuje modułu TPM tego komputera, a launcher nie mógł go użyć.",
    .ATTESTATION_REFUSED =
        "Telvora nie zaakceptowała modułu TPM tego komputera, więc logowanie zostało odrzucone.",
    .ATTEST_FAILED =
        "Telvora nie mogła sprawdzić modułu TPM tego komputera. Spróbuj ponownie za minutę.",
    .BUILD_TOO_OLD =
        "Ten launcher jest zbyt stary, aby się zalogować. Uruchom go ponownie, aby go "
        "zaktualizować.",
    .RATE_LIMITED = "Usługa logowania jest przeciążona. Spróbuj ponownie za minutę.",
    .GATE_UNREACHABLE =
        "Nie można połączyć się z usługą logowania. Sprawdź połączenie i spróbuj ponownie.",
    .BAD_ANSWER =
        "Usługa logowania wysłała odpowiedź, której launcher nie może użyć. Spróbuj ponownie za "
        "minutę.",
    .TOO_MANY_DEVICES =
        "To konto jest już używane na maksymalnej liczbie komputerów, na jaką pozwala Telvora.",
    .TOO_MANY_ACCOUNTS = "Ten komputer używa już maksymalnej liczby kont, na jaką pozwala Telvora.",
    .ACCOUNT_BANNED = "To konto ma zablokowane logowanie do Telvora.",
    .IN_USE = "Na to konto zalogowano się już w innym miejscu. Spróbuj ponownie za chwilę.",
    .LOGIN_REFUSED = "Serwer logowania odrzucił to konto. Spróbuj ponownie później.",
    .LOGIN_TIMED_OUT = "Logowanie trwało zbyt długo i zostało odrzucone. Spróbuj ponownie.",
    .LOGIN_SERVER_UNREACHABLE =
        "Gra nie mogła połączyć się z serwerem logowania. Spróbuj ponownie za kilka minut.",
    .PASSWORD_NOT_SEALED =
        "Nie udało się zaszyfrować hasła na tym komputerze, więc nie zostało zapisane.",
    .ACCOUNTS_NOT_WRITTEN = "Nie udało się zapisać listy kont.",
    .ACCOUNTS_READ_ONLY =
        "Nie udało się teraz odczytać zapisanych kont, więc nie można ich zmieniać do ponownego "
        "uruchomienia launchera.",
    .LOGIN_REQUIRED = "Wpisz login.",
    .LOGIN_TOO_LONG = "Maksymalna liczba znaków loginu: {0}.",
    .LOGIN_CHARACTERS = "Login może zawierać tylko angielskie litery, cyfry i symbole, bez spacji.",
    .PASSWORD_REQUIRED = "Wpisz hasło.",
    .PASSWORD_TOO_LONG = "Maksymalna liczba znaków hasła: {0}.",
    .PASSWORD_CHARACTERS =
        "Hasło może zawierać tylko angielskie litery, cyfry i symbole, bez spacji.",
    .ALIAS_TOO_LONG = "Maksymalna liczba znaków nazwy: {0}.",
    .ALIAS_CONTROL_CHARACTERS = "Nazwa nie może zawierać znaków sterujących.",
    .ACCOUNT_EXISTS = "To konto jest już zapisane.",
    .ACCOUNT_LIMIT = "Maksymalna liczba zapisanych kont: {0}.",
    .ACCOUNTS_SET_ASIDE =
        "Nie udało się odczytać zapisanych kont ({0}), więc plik odłożono jako {1}.",
    .SET_ASIDE_TOO_LARGE = "rozmiar w bajtach przekracza {0}",
    .SET_ASIDE_NOT_JSON = "to nie jest JSON",
    .SET_ASIDE_NO_LIST = "brak listy kont",
    .ACCOUNT_SKIPPED = "Jeden z wpisów zapisanych kont był nieprawidłowy i został pominięty.",
    .SETTING_NOT_SAVED =
        "Nie udało się zapisać ustawienia; będzie używane do zamknięcia launchera.",
    .SETTINGS_DEFAULTED =
        "Nie udało się odczytać ustawień launchera; używane są ustawienia domyślne.",
    .FOLDER_DEFAULTED = "Zapisanego folderu gry nie można było użyć; używany jest folder domyślny.",
    .LANGUAGE_NOT_SAVED = "Nie udało się zapisać języka; będzie używany do zamknięcia launchera.",
    .FOLDER_NOT_FULL = "Wybierz pełną ścieżkę folderu, na przykład C:\\Games\\Telvora.",
    .FOLDER_NOT_ENGLISH = "Ścieżka folderu może zawierać tylko angielskie litery.",
    .FOLDER_DRIVE_ROOT = "Wybierz folder, a nie katalog główny dysku.",
    .FOLDER_PROGRAM_FILES =
        "Aktualizacje w Program Files wymagają uprawnień administratora; wybierz inny folder.",
    .FOLDER_WINDOWS = "Wybierz folder poza folderem Windows.",
    .FOLDER_DOCUMENTS =
        "Folder Dokumenty jest często synchronizowany przez OneDrive; wybierz inny folder.",
    .FOLDER_DESKTOP = "Pulpit jest często synchronizowany przez OneDrive; wybierz inny folder.",
    .FOLDER_ONEDRIVE = "OneDrive synchronizowałby 6,5 GB plików gry; wybierz inny folder.",
    .FOLDER_LAUNCHER_DATA = "Ten folder zawiera własne ustawienia i konta launchera.",
    .FOLDER_TEMP = "Windows usuwa pliki tymczasowe; wybierz inny folder.",
    .FOLDER_OTHER_USER =
        "Ten folder gry należy do innego użytkownika Windows na tym komputerze. Wybierz własny "
        "folder lub poproś tego użytkownika o uruchomienie gry.",
    .FOLDER_UNPROTECTED =
        "Nie udało się zabezpieczyć folderu gry przed innymi użytkownikami Windows na tym "
        "komputerze. Nadal można grać.",
    .FOLDER_PICKER_FAILED = "Wybór folderu się nie powiódł: {0}",
    .LAUNCHER_MISPLACED =
        "Launcher znajduje się w {0}, gdzie nie można zainstalować gry. Przenieś go do osobnego, "
        "pustego folderu, na przykład C:\\Games\\Telvora, i uruchom go stamtąd.",
    .FOLDER_COLLISION =
        "{0} zawiera już folder o nazwie {1}, w którym gra umieszcza własne pliki, więc niczego "
        "nie pobrano ani nie zmieniono. Przenieś {1} w inne miejsce i zacznij od nowa albo użyj "
        "pustego folderu na grę, na przykład C:\\Games\\Telvora.",
    .OTHER_LAUNCHER =
        "{0} zawiera też inny launcher: {1}. Każdy launcher powinien mieć własny folder.",
    .SELF_UPDATE_READY =
        "Pobrano aktualizację launchera. Przy następnym otwarciu launchera zostanie ona najpierw "
        "zainstalowana w małym oknie.",
    .SELF_UPDATE_SET_ASIDE =
        "Aktualizacja launchera się nie uruchomiła, więc została odłożona, a ta wersja działa "
        "dalej.",
    .SELF_UPDATE_FAILED =
        "Nie udało się zainstalować aktualizacji launchera, więc ta wersja działa dalej.",
    .SELF_UPDATE_TITLE = "Aktualizowanie launchera",
    .SELF_UPDATE_LOOKING = "Szukanie nowszego launchera...",
    .SELF_UPDATE_DOWNLOADING = "Pobieranie: {0} z {1} MB",
    .SELF_UPDATE_STARTING = "Uruchamianie nowej wersji...",
    .DISPLAY_FILES_FAILED =
        "Launcher nie mógł przygotować swoich plików interfejsu, więc nie może się otworzyć; "
        "szczegóły są w {0}",
    .WEBSITE = "Strona",
    .SUPPORT = "Pomoc",
    .RULES = "Zasady",
    .SETTINGS = "Ustawienia",
    .LANGUAGE = "Język",
    .MINIMIZE = "Minimalizuj",
    .CLOSE = "Zamknij",
    .HERO_EYEBROW = "Interlude · x0.8 · na stałe",
    .HERO_LINE =
        "Solmere to stały świat Lineage 2 Interlude. Niskie rate'y, jedno okno na gracza, własny "
        "anti-cheat i nic na sprzedaż. Nigdy.",
    .HERO_LINE_BETA = "Testuj wszystko. Postacie zostaną usunięte po becie, a konto zostaje.",
    .HERO_BETA_SOON = "Beta startuje 1 grudnia o 18:00 UTC. Rejestracja rusza razem z nią.",
    .HERO_COUNTDOWN = "Start za {0} d {1} h {2} min",
    .PILL_OPENS = "Otwarcie 1 grudnia",
    .PILL_BETA_LIVE = "Beta trwa",
    .PILL_OPEN = "{0}: działa",
    .PILL_MAINTENANCE = "{0}: trwa konserwacja",
    .PILL_CLOSED = "{0}: na razie nie działa",
    .PATCH_NOTES = "Lista zmian",
    .PATCH_NOTES_HINT = "Co zmieniła ta aktualizacja",
    .NEWS = "Aktualności",
    .NEWS_HINT = "Otwiera się w przeglądarce",
    .FEATURES = "Jak się gra na Solmere",
    .FEATURES_HINT = "Rate'y, etapy i zasady. Otwiera się w przeglądarce.",
    .ACCOUNTS = "Konta",
    .ACCOUNTS_COUNT = "Zapisane na tym komputerze: {0}",
    .ACCOUNTS_EMPTY =
        "Nie ma jeszcze kont. Dodaj swoje konto gry raz, a zostanie zapisane na tym komputerze, "
        "zaszyfrowane dla Twojego użytkownika Windows.",
    .ADD_ACCOUNT = "Dodaj konto",
    .EDIT_ACCOUNT = "Edytuj konto",
    .ACCOUNT_DIALOG_SUB =
        "Twoje konto gry z {0}. Hasło jest przechowywane tylko na tym komputerze, zaszyfrowane "
        "dla Twojego użytkownika Windows.",
    .LOGIN = "Login",
    .LOGIN_HINT = "Aby użyć innego loginu, dodaj go jako nowe konto.",
    .PASSWORD = "Hasło",
    .NEW_PASSWORD = "Nowe hasło",
    .NEW_PASSWORD_HINT = "Zostaw puste, aby zachować zapisane",
    .ALIAS = "Nazwa",
    .ALIAS_EXAMPLE = "Na przykład: Główne",
    .ALIAS_HINT = "Widzisz ją tylko Ty, aby odróżniać swoje konta.",
    .CANCEL = "Anuluj",
    .SAVE = "Zapisz",
    .EDIT_LABEL = "Edytuj {0}",
    .DELETE_LABEL = "Usuń {0}",
    .DELETE_TITLE = "Usunąć {0}?",
    .DELETE_SUB =
        "Login i jego zapisane hasło zostaną usunięte z tego komputera. Samo konto gry pozostaje "
        "nienaruszone.",
    .KEEP_IT = "Zachowaj",
    .DELETE = "Usuń",
    .PLAY = "Graj",
    .PLAY_AS = "jako {0}",
    .PLAY_NEEDS_ACCOUNT = "Najpierw wybierz konto",
    .PLAY_WAIT_UPDATE = "Poczekaj na aktualizację",
    .PLAY_OPENS_AT = "Otwarcie 1 grudnia o 18:00 UTC",
    .CHOSEN = "wybrany",
    .SERVER = "Serwer",
    .FULL_CHECK = "Sprawdź pliki",
    .CHECK_AGAIN = "Sprawdź ponownie",
    .LAUNCHER_VERSION = "Launcher {0}",
    .RELEASE_NUMBER = "Wydanie {0}",
    .GAME_FOLDER = "Folder gry",
    .CHANGE_FOLDER = "Zmień...",
    .FILES = "Pliki",
    .CHECK_EVERY_FILE = "Sprawdź wszystkie pliki",
    .CHOOSE_LANGUAGE = "Wybierz język launchera",
    .CHOOSE_LANGUAGE_LATER = "Możesz go zmienić w dowolnej chwili u góry okna.",
    .LANGUAGE_CONTINUE = "Dalej",
    .TPM_SETUP_TITLE = "Jednorazowa konfiguracja zabezpieczeń",
    .TPM_SETUP_WHAT =
        "Przy pierwszej grze na tym komputerze Telvora rejestruje układ zabezpieczeń TPM "
        "komputera na serwerze Telvora. Dzięki temu serwer wie, że gra działa na prawdziwym "
        "komputerze, co pomaga trzymać z daleka boty i oszustów.",
    .TPM_SETUP_PROMPT =
        "Następnie Windows zapyta, czy zezwolić launcherowi na wprowadzenie zmian na komputerze. "
        "Tylko ta rejestracja działa z uprawnieniami administratora; sama gra nigdy nie działa "
        "jako administrator.",
    .TPM_SETUP_ONCE =
        "To pytanie pojawia się na tym komputerze tylko raz, chyba że rejestrację trzeba będzie "
        "przeprowadzić ponownie.",
    .TPM_SETUP_CONTINUE = "Dalej",
    .TPM_SETUP_BACK = "Nie teraz",
};

}  // namespace kova::texts
