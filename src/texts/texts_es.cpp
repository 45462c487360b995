// The Spanish texts.
#include "texts/languages.h"

namespace kova::texts {

// Defines the Spanish record, saved under the code "es". Its "," separator makes
// Megabytes(1536.26) give "1536,3". Sizes written into the sentences themselves are not converted:
// FOLDER_ONEDRIVE spells "6,5 GB" by hand, while HERO_EYEBROW keeps "x0.8" as in English.
// Placeholders may change places within a sentence, as FILES_QUARANTINED puts {1} before {0}. The
// only rule is that each key holds the same placeholders as its English text. Initialisers follow
// the same declaration order as the English record. Accented letters, "ñ" and "¿" are stored as
// UTF-8 bytes, so a text's size() counts bytes, not letters.
constinit const Texts kSpanish = {
    .CODE = "es",
    .NATIVE_NAME = "Español",
    .DECIMAL_SEPARATOR = ",",
    .SITE_PATH = "/es/lineage2",
    .KILLED = "El juego está cerrado por ahora. Vuelve a intentarlo más tarde.",
    .MAINTENANCE = "El servidor está en mantenimiento. Podrás volver a jugar cuando termine.",
    .WORLD_MAINTENANCE =
        "Este mundo está en mantenimiento. Podrás volver a jugar en él cuando termine.",
    .CHECKING = "Comprobando los archivos del juego...",
    .UP_TO_DATE = "El juego está actualizado.",
    .UPDATED = "El juego se ha actualizado.",
    .REPAIRED = "Se han restaurado los archivos del juego modificados o que faltaban.",
    .UPDATE_FAILED = "No se han podido comprobar ni actualizar los archivos del juego.",
    .UPDATE_REFUSED =
        "No se ha podido verificar lo que envió el servidor de actualizaciones, así que no se ha "
        "instalado nada.",
    .FOLDER_IO_FAILED = "No se ha podido leer ni escribir en la carpeta del juego.",
    .WORLDS_UNREADABLE =
        "No se ha podido leer la lista de mundos del juego, así que el juego no puede iniciarse. "
        "Vuelve a comprobar los archivos del juego.",
    .HOSTS_UNREACHABLE =
        "No se ha podido contactar con ningún servidor de actualizaciones. Tus archivos del juego "
        "se han comprobado con la última versión verificada.",
    .HEAD_UNVERIFIED =
        "No se ha podido verificar la respuesta del servidor de actualizaciones, así que no se ha "
        "instalado nada nuevo. Tus archivos del juego se han comprobado con la última versión "
        "verificada.",
    .DOWNLOAD_UNREACHABLE =
        "Los archivos del juego necesitan una descarga y no se ha podido contactar con ningún "
        "servidor de actualizaciones.",
    .RELEASE_UNAVAILABLE =
        "No se ha podido obtener ni verificar la nueva versión, así que no se ha instalado nada "
        "nuevo. Tus archivos del juego se han comprobado con la última versión verificada.",
    .FILES_QUARANTINED = "Archivos desconocidos movidos de las carpetas del juego a {1}: {0}.",
    .STAGE_RESUMING = "Terminando una actualización interrumpida...",
    .STAGE_ASKING = "Consultando al servidor de actualizaciones...",
    .STAGE_FETCHING = "Obteniendo la versión...",
    .STAGE_CHECKING = "Comprobando los archivos del juego...",
    .STAGE_CHECKING_ALL = "Comprobando todos los archivos...",
    .STAGE_DOWNLOADING = "Descargando: archivos {0} de {1}, {2} MB",
    .STAGE_INSTALLING = "Instalando...",
    .AMOUNT_MB = "{0} de {1} MB",
    .AMOUNT_FILES = "Archivos: {0} de {1}",
    .NO_PATCH_NOTES = "No hay notas del parche.",
    .PATCH_NOTES_UNAVAILABLE = "Las notas del parche no están disponibles en este momento.",
    .GAME_STARTING = "Iniciando el juego...",
    .GAME_RUNNING = "El juego está en marcha. El launcher se cerrará cuando se cierre el juego.",
    .GAME_CLOSED = "El juego se ha cerrado.",
    .GAME_NOT_CONNECTED =
        "El juego no se conectó al launcher, así que no se inició; tienes los detalles en {0}",
    .START_FAILED = "No se ha podido iniciar el juego; tienes los detalles en {0}",
    .FILE_CHANGED_BEFORE_START =
        "Un archivo del juego cambió justo antes del inicio, así que el juego no se ha iniciado. "
        "Pulsa Jugar de nuevo para repararlo.",
    .RELEASE_MISMATCH =
        "El launcher y los archivos del juego son de versiones distintas, así que el juego no se "
        "ha iniciado. Cierra el launcher y vuelve a abrirlo para terminar la actualización.",
    .OPTIONS_RESET =
        "Algunos ajustes de Option.ini estaban fuera de lo que permite el menú de opciones del "
        "juego, así que se han restablecido.",
    .OPTIONS_UNCHECKABLE =
        "No se ha podido comprobar ni corregir el archivo de ajustes del juego, Option.ini, así "
        "que el juego no se ha iniciado.",
    .RUN_MARKER_STUCK =
        "El marcador de ejecución del juego, system\\Running.ini, no es un archivo normal que el "
        "launcher pueda eliminar, así que el juego no se ha iniciado. Bórralo y pulsa Jugar de "
        "nuevo.",
    .OPTIONS_CHANGED_WHILE_PLAYING =
        "Option.ini se modificó fuera del menú de opciones del juego, así que el juego se ha "
        "cerrado.",
    .FILE_CHANGED_DURING_START =
        "Un archivo del juego cambió mientras el juego se iniciaba, así que el juego se ha "
        "cerrado. Pulsa Jugar de nuevo para repararlo.",
    .DETAILS_IN = "Tienes los detalles en {0}",
    .UNEXPECTED = "Algo inesperado ha fallado; tienes los detalles en {0}",
    .TPM_OFF =
        "Telvora necesita el chip de seguridad TPM de tu PC. Activa el TPM en la configuración "
        "BIOS/UEFI de tu PC (puede llamarse PTT o fTPM) y vuelve a iniciar Telvora.",
    .TPM_NEEDS_ADMIN =
        "Telvora registra una sola vez el chip de seguridad TPM de tu PC, y para ello necesita "
        "permisos de administrador. Pulsa Jugar de nuevo y responde Sí.",
    .PASSWORD_UNREADABLE =
        "La contraseña guardada de esta cuenta ya no se puede leer en este PC. Vuelve a "
        "introducirla.",
    .PASSWORD_REJECTED =
        "El servidor de inicio de sesión no ha aceptado la contraseña guardada de esta cuenta. "
        "Introduce la contraseña actual.",
    .DEVICE_BANNED = "Este PC tiene vetado el acceso a Telvora.",
    .ATTESTATION_REQUIRED =
        "Telvora necesita el TPM de este PC para iniciar sesión y el launcher no ha podido usarlo.",
    .ATTESTATION_REFUSED =
        "Telvora no ha aceptado el TPM de este PC, así que se ha rechazado el inicio de sesión.",
    .ATTEST_FAILED =
        "Telvora no ha podido comprobar el TPM de este PC. Vuelve a intentarlo dentro de un "
        "minuto.",
    .BUILD_TOO_OLD =
        "Este launcher es demasiado antiguo para iniciar sesión. Reinícialo para actualizarlo.",
    .RATE_LIMITED =
        "El servicio de inicio de sesión está ocupado. Vuelve a intentarlo dentro de un minuto.",
    .GATE_UNREACHABLE =
        "No se puede contactar con el servicio de inicio de sesión. Comprueba tu conexión y "
        "vuelve a intentarlo.",
    .BAD_ANSWER =
        "El servicio de inicio de sesión ha enviado una respuesta que el launcher no puede usar. "
        "Vuelve a intentarlo dentro de un minuto.",
    .TOO_MANY_DEVICES = "Esta cuenta ya se usa en el número máximo de PC que permite Telvora.",
    .TOO_MANY_ACCOUNTS = "Este PC ya usa el número máximo de cuentas que permite Telvora.",
    .ACCOUNT_BANNED = "Esta cuenta tiene bloqueado el inicio de sesión en Telvora.",
    .IN_USE =
        "Esta cuenta ya tenía una sesión iniciada en otro lugar. Vuelve a intentarlo en un "
        "momento.",
    .LOGIN_REFUSED =
        "El servidor de inicio de sesión ha rechazado esta cuenta. Vuelve a intentarlo más tarde.",
    .LOGIN_TIMED_OUT =
        "El inicio de sesión tardó demasiado y se ha rechazado. Vuelve a intentarlo.",
    .LOGIN_SERVER_UNREACHABLE =
        "El juego no ha podido contactar con el servidor de inicio de sesión. Vuelve a intentarlo "
        "dentro de unos minutos.",
    .PASSWORD_NOT_SEALED =
        "No se ha podido cifrar la contraseña en este PC, así que no se ha guardado.",
    .ACCOUNTS_NOT_WRITTEN = "No se han podido escribir las cuentas guardadas.",
    .ACCOUNTS_READ_ONLY =
        "No se han podido leer las cuentas guardadas en este momento, así que no se pueden "
        "cambiar hasta que se reinicie el launcher.",
    .LOGIN_REQUIRED = "Introduce el usuario.",
    .LOGIN_TOO_LONG = "Número máximo de caracteres del usuario: {0}.",
    .LOGIN_CHARACTERS =
        "El usuario solo puede contener letras inglesas, dígitos y símbolos, sin espacios.",
    .PASSWORD_REQUIRED = "Introduce la contraseña.",
    .PASSWORD_TOO_LONG = "Número máximo de caracteres de la contraseña: {0}.",
    .PASSWORD_CHARACTERS =
        "La contraseña solo puede contener letras inglesas, dígitos y símbolos, sin espacios.",
    .ALIAS_TOO_LONG = "Número máximo de caracteres del nombre: {0}.",
    .ALIAS_CONTROL_CHARACTERS = "El nombre no puede contener caracteres de control.",
    .ACCOUNT_EXISTS = "Esa cuenta ya está guardada.",
    .ACCOUNT_LIMIT = "Número máximo de cuentas que se pueden guardar: {0}.",
    .ACCOUNTS_SET_ASIDE =
        "No se han podido leer las cuentas guardadas ({0}) y el archivo se ha apartado como {1}.",
    .SET_ASIDE_TOO_LARGE = "tamaño en bytes superior a {0}",
    .SET_ASIDE_NOT_JSON = "no es JSON",
    .SET_ASIDE_NO_LIST = "sin lista de cuentas",
    .ACCOUNT_SKIPPED = "Una entrada de cuenta guardada no era válida y se ha omitido.",
    .SETTING_NOT_SAVED =
        "No se ha podido guardar un ajuste; se usará hasta que se cierre el launcher.",
    .SETTINGS_DEFAULTED =
        "No se han podido leer los ajustes del launcher; se usan los valores predeterminados.",
    .FOLDER_DEFAULTED = "La carpeta del juego guardada no se podía usar; se usa la predeterminada.",
    .LANGUAGE_NOT_SAVED =
        "No se ha podido guardar el idioma; se usará hasta que se cierre el launcher.",
    .FOLDER_NOT_FULL = "Elige una ruta de carpeta completa, por ejemplo C:\\Games\\Telvora.",
    .FOLDER_NOT_ENGLISH = "La ruta de la carpeta solo puede usar letras inglesas.",
    .FOLDER_DRIVE_ROOT = "Elige una carpeta, no la raíz de una unidad.",
    .FOLDER_PROGRAM_FILES =
        "Program Files necesita permisos de administrador para actualizar; elige otra carpeta.",
    .FOLDER_WINDOWS = "Elige una carpeta fuera de Windows.",
    .FOLDER_DOCUMENTS = "Documentos suele sincronizarse con OneDrive; elige otra carpeta.",
    .FOLDER_DESKTOP = "El Escritorio suele sincronizarse con OneDrive; elige otra carpeta.",
    .FOLDER_ONEDRIVE = "OneDrive sincronizaría 6,5 GB de archivos del juego; elige otra carpeta.",
    .FOLDER_LAUNCHER_DATA = "Esa carpeta contiene los ajustes y las cuentas del propio launcher.",
    .FOLDER_TEMP = "Windows elimina los archivos temporales; elige otra carpeta.",
    .FOLDER_OTHER_USER =
        "Esta carpeta del juego pertenece a otro usuario de Windows de este PC. Elige una carpeta "
        "propia o pídele a ese usuario que inicie el juego.",
    .FOLDER_UNPROTECTED =
        "No se ha podido proteger la carpeta del juego frente a otros usuarios de Windows de este "
        "PC. Aun así, puedes jugar.",
    .FOLDER_PICKER_FAILED = "Ha fallado el selector de carpetas: {0}",
    .LAUNCHER_MISPLACED =
        "El launcher está en {0}, donde no se puede instalar el juego. Muévelo a una carpeta "
        "vacía propia, por ejemplo C:\\Games\\Telvora, e inícialo desde allí.",
    .FOLDER_COLLISION =
        "{0} ya contiene una carpeta llamada {1}, donde el juego guarda sus propios archivos, así "
        "que no se ha descargado ni cambiado nada. Mueve {1} a otro lugar y vuelve a empezar, o "
        "usa una carpeta vacía para el juego, por ejemplo C:\\Games\\Telvora.",
    .OTHER_LAUNCHER =
        "{0} también contiene otro launcher, {1}. Dale a cada launcher su propia carpeta.",
    .SELF_UPDATE_READY =
        "Se ha descargado una actualización del launcher. La próxima vez que abras el launcher, "
        "se instalará primero, en una ventana pequeña.",
    .SELF_UPDATE_SET_ASIDE =
        "Una actualización del launcher no llegó a iniciarse, así que se ha apartado y sigue "
        "funcionando esta versión.",
    .SELF_UPDATE_FAILED =
        "No se ha podido instalar una actualización del launcher, así que sigue funcionando esta "
        "versión.",
    .SELF_UPDATE_TITLE = "Actualizando el launcher",
    .SELF_UPDATE_LOOKING = "Buscando un launcher más reciente...",
    .SELF_UPDATE_DOWNLOADING = "Descargando: {0} de {1} MB",
    .SELF_UPDATE_STARTING = "Iniciando la nueva versión...",
    .DISPLAY_FILES_FAILED =
        "El launcher no ha podido preparar sus archivos de visualización, así que no puede "
        "abrirse; tienes los detalles en {0}",
    .WEBSITE = "Sitio web",
    .SUPPORT = "Soporte",
    .RULES = "Normas",
    .SETTINGS = "Ajustes",
    .LANGUAGE = "Idioma",
    .MINIMIZE = "Minimizar",
    .CLOSE = "Cerrar",
    .HERO_EYEBROW = "Interlude · x0.8 · permanente",
    .HERO_LINE =
        "Solmere es un mundo permanente de Lineage 2 Interlude. Rates bajos, una ventana por "
        "jugador, anti-cheat propio y nada a la venta. Nunca.",
    .HERO_LINE_BETA =
        "Pruébalo todo. Los personajes se borran después de la beta; tu cuenta se queda.",
    .HERO_BETA_SOON = "La beta abre el 1 de diciembre a las 18:00 UTC. El registro abre con ella.",
    .HERO_COUNTDOWN = "Lanzamiento en {0} d {1} h {2} min",
    .PILL_OPENS = "Abre el 1 de diciembre",
    .PILL_BETA_LIVE = "Beta en marcha",
    .PILL_OPEN = "{0} está abierto",
    .PILL_MAINTENANCE = "{0} está en mantenimiento",
    .PILL_CLOSED = "{0} está cerrado por ahora",
    .PATCH_NOTES = "Notas del parche",
    .PATCH_NOTES_HINT = "Qué ha cambiado con esta actualización",
    .NEWS = "Noticias",
    .NEWS_HINT = "Se abre en tu navegador",
    .FEATURES = "Cómo se juega en Solmere",
    .FEATURES_HINT = "Rates, etapas y normas. Se abre en tu navegador.",
    .ACCOUNTS = "Cuentas",
    .ACCOUNTS_COUNT = "Guardadas en este PC: {0}",
    .ACCOUNTS_EMPTY =
        "Todavía no hay cuentas. Añade tu cuenta del juego una vez y se guardará en este PC, "
        "cifrada para tu usuario de Windows.",
    .ADD_ACCOUNT = "Añadir cuenta",
    .EDIT_ACCOUNT = "Editar cuenta",
    .ACCOUNT_DIALOG_SUB =
        "Tu cuenta del juego de {0}. La contraseña se guarda solo en este PC, cifrada para tu "
        "usuario de Windows.",
    .LOGIN = "Usuario",
    .LOGIN_HINT = "Para usar otro usuario, añádelo como una cuenta nueva.",
    .PASSWORD = "Contraseña",
    .NEW_PASSWORD = "Nueva contraseña",
    .NEW_PASSWORD_HINT = "Déjala vacía para conservar la guardada",
    .ALIAS = "Nombre",
    .ALIAS_EXAMPLE = "Por ejemplo: Principal",
    .ALIAS_HINT = "Solo lo ves tú, para distinguir tus cuentas.",
    .CANCEL = "Cancelar",
    .SAVE = "Guardar",
    .EDIT_LABEL = "Editar {0}",
    .DELETE_LABEL = "Eliminar {0}",
    .DELETE_TITLE = "¿Eliminar {0}?",
    .DELETE_SUB =
        "El usuario y su contraseña guardada se eliminan de este PC. La cuenta del juego en sí no "
        "se toca.",
    .KEEP_IT = "Conservarla",
    .DELETE = "Eliminar",
    .PLAY = "Jugar",
    .PLAY_AS = "como {0}",
    .PLAY_NEEDS_ACCOUNT = "Elige primero una cuenta",
    .PLAY_WAIT_UPDATE = "Espera a la actualización",
    .PLAY_OPENS_AT = "Abre el 1 de diciembre a las 18:00 UTC",
    .CHOSEN = "elegido",
    .SERVER = "Servidor",
    .FULL_CHECK = "Comprobar archivos",
    .CHECK_AGAIN = "Comprobar de nuevo",
    .LAUNCHER_VERSION = "Launcher {0}",
    .RELEASE_NUMBER = "Versión {0}",
    .GAME_FOLDER = "Carpeta del juego",
    .CHANGE_FOLDER = "Cambiar...",
    .FILES = "Archivos",
    .CHECK_EVERY_FILE = "Comprobar todos los archivos",
    .CHOOSE_LANGUAGE = "Elige el idioma del launcher",
    .CHOOSE_LANGUAGE_LATER =
        "Puedes cambiarlo en cualquier momento en la parte superior de la ventana.",
    .LANGUAGE_CONTINUE = "Continuar",
    .TPM_SETUP_TITLE = "Configuración de seguridad única",
    .TPM_SETUP_WHAT =
        "La primera vez que juegas en este PC, Telvora registra el chip de seguridad TPM de tu PC "
        "en el servidor de Telvora. Así el servidor sabe que el juego se ejecuta en un PC real, "
        "lo que ayuda a mantener alejados los bots y las trampas.",
    .TPM_SETUP_PROMPT =
        "Después, Windows te preguntará si permites que el launcher haga cambios en tu PC. Solo "
        "este registro se ejecuta con permisos de administrador; el juego en sí nunca se ejecuta "
        "como administrador.",
    .TPM_SETUP_ONCE =
        "Esto solo se pregunta una vez en este PC, a menos que haya que repetir el registro.",
    .TPM_SETUP_CONTINUE = "Continuar",
    .TPM_SETUP_BACK = "Ahora no",
};

}  // namespace kova::texts
