// The Portuguese (Brazil) texts.
#include "texts/languages.h"

namespace kova::texts {

// Defines the Portuguese string table as one Texts value, initialized at compile time, with the
// same entries and the same order as every other Texts initializer. Each entry is named, so a
// missing or misplaced member shows up as a compile error or as a default-initialized member, not
// as a shifted string. Placeholder numbers must keep the meaning the caller gives each argument:
// in STAGE_DOWNLOADING, {0}, {1} and {2} stay in that order, and FILES_QUARANTINED puts {1} before
// {0}. Non-ASCII letters such as "ç" and "ã" are stored as encoded by the compiler's execution
// character set. Path examples escape their backslashes.
constinit const Texts kPortuguese = {
    .CODE = "pt",
    .NATIVE_NAME = "Português (Brasil)",
    .DECIMAL_SEPARATOR = ",",
    .SITE_PATH = "/pt/lineage2",
    .KILLED = "O jogo está fechado no momento. Tente novamente mais tarde.",
    .MAINTENANCE =
        "O servidor está em manutenção. Será possível jogar novamente quando ela terminar.",
    .WORLD_MAINTENANCE =
        "Este mundo está em manutenção. Você poderá jogar nele novamente quando ela terminar.",
    .CHECKING = "Verificando os arquivos do jogo...",
    .UP_TO_DATE = "O jogo está atualizado.",
    .UPDATED = "O jogo foi atualizado.",
    .REPAIRED = "Os arquivos do jogo alterados ou ausentes foram restaurados.",
    .UPDATE_FAILED = "Não foi possível verificar ou atualizar os arquivos do jogo.",
    .UPDATE_REFUSED =
        "Não foi possível verificar o que o servidor de atualização enviou, então nada foi "
        "instalado.",
    .FOLDER_IO_FAILED = "Não foi possível ler ou gravar a pasta do jogo.",
    .WORLDS_UNREADABLE =
        "Não foi possível ler a lista de mundos do jogo, então o jogo não pode ser iniciado. "
        "Verifique os arquivos do jogo novamente.",
    .HOSTS_UNREACHABLE =
        "Não foi possível acessar nenhum servidor de atualização. Seus arquivos do jogo foram "
        "verificados com base na última versão validada.",
    .HEAD_UNVERIFIED =
        "Não foi possível verificar a resposta do servidor de atualização, então nada novo foi "
        "instalado. Seus arquivos do jogo foram verificados com base na última versão validada.",
    .DOWNLOAD_UNREACHABLE =
        "Os arquivos do jogo precisam de um download, e não foi possível acessar nenhum servidor "
        "de atualização.",
    .RELEASE_UNAVAILABLE =
        "Não foi possível obter ou verificar a nova versão, então nada novo foi instalado. Seus "
        "arquivos do jogo foram verificados com base na última versão validada.",
    .FILES_QUARANTINED = "Arquivos desconhecidos movidos das pastas do jogo para {1}: {0}.",
    .STAGE_RESUMING = "Concluindo uma atualização interrompida...",
    .STAGE_ASKING = "Consultando o servidor de atualização...",
    .STAGE_FETCHING = "Obtendo a versão...",
    .STAGE_CHECKING = "Verificando os arquivos do jogo...",
    .STAGE_CHECKING_ALL = "Verificando todos os arquivos...",
    .STAGE_DOWNLOADING = "Baixando: arquivos {0} de {1}, {2} MB",
    .STAGE_INSTALLING = "Instalando...",
    .AMOUNT_MB = "{0} de {1} MB",
    .AMOUNT_FILES = "Arquivos: {0} de {1}",
    .NO_PATCH_NOTES = "Não há notas de atualização.",
    .PATCH_NOTES_UNAVAILABLE = "As notas de atualização não estão disponíveis no momento.",
    .GAME_STARTING = "Iniciando o jogo...",
    .GAME_RUNNING = "O jogo está em execução. O launcher fecha quando o jogo fechar.",
    .GAME_CLOSED = "O jogo foi fechado.",
    .GAME_NOT_CONNECTED =
        "O jogo não se conectou ao launcher, então não foi iniciado; os detalhes estão em {0}",
    .START_FAILED = "Não foi possível iniciar o jogo; os detalhes estão em {0}",
    .FILE_CHANGED_BEFORE_START =
        "Um arquivo do jogo foi alterado pouco antes do início, então o jogo não foi iniciado. "
        "Clique em Jogar novamente para repará-lo.",
    .RELEASE_MISMATCH =
        "O launcher e os arquivos do jogo são de versões diferentes, então o jogo não foi "
        "iniciado. Feche o launcher e abra-o novamente para concluir a atualização.",
    .OPTIONS_RESET =
        "Algumas configurações do Option.ini estavam fora do que o menu de opções do jogo "
        "permite, então foram redefinidas.",
    .OPTIONS_UNCHECKABLE =
        "Não foi possível verificar ou corrigir o arquivo de configurações do jogo, Option.ini, "
        "então o jogo não foi iniciado.",
    .RUN_MARKER_STUCK =
        "O marcador de execução do jogo, system\\Running.ini, não é um arquivo comum que o "
        "launcher possa remover, então o jogo não foi iniciado. Exclua-o e clique em Jogar "
        "novamente.",
    .OPTIONS_CHANGED_WHILE_PLAYING =
        "O Option.ini foi alterado fora do menu de opções do jogo, então o jogo foi fechado.",
    .FILE_CHANGED_DURING_START =
        "Um arquivo do jogo foi alterado enquanto o jogo iniciava, então o jogo foi fechado. "
        "Clique em Jogar novamente para repará-lo.",
    .DETAILS_IN = "Os detalhes estão em {0}",
    .UNEXPECTED = "Ocorreu um erro inesperado; os detalhes estão em {0}",
    .TPM_OFF =
        "O Telvora precisa do chip de segurança TPM do seu PC. Ative o TPM nas configurações de "
        "BIOS/UEFI do seu PC (ele pode se chamar PTT ou fTPM) e inicie o Telvora novamente.",
    .TPM_NEEDS_ADMIN =
        "O Telvora registra o chip de segurança TPM do seu PC uma única vez, e isso exige "
        "direitos de administrador. Clique em Jogar novamente e responda Sim.",
    .PASSWORD_UNREADABLE =
        "A senha salva desta conta não pode mais ser lida neste PC. Digite-a novamente.",
    .PASSWORD_REJECTED =
        "O servidor de login não aceitou a senha salva desta conta. Digite a senha atual.",
    .DEVICE_BANNED = "Este PC está impedido de acessar o Telvora.",
    .ATTESTATION_REQUIRED =
        "O Telvora precisa do TPM deste PC para fazer login, e o launcher não conseguiu usá-lo.",
    .ATTESTATION_REFUSED = "O Telvora não aceitou o TPM deste PC, então o login foi recusado.",
    .ATTEST_FAILED =
        "O Telvora não conseguiu verificar o TPM deste PC. Tente novamente em um minuto.",
    .BUILD_TOO_OLD = "Este launcher é antigo demais para fazer login. Reinicie-o para atualizar.",
    .RATE_LIMITED = "O serviço de login está ocupado. Tente novamente em um minuto.",
    .GATE_UNREACHABLE =
        "Não foi possível acessar o serviço de login. Verifique sua conexão e tente novamente.",
    .BAD_ANSWER =
        "O serviço de login enviou uma resposta que o launcher não consegue usar. Tente novamente "
        "em um minuto.",
    .TOO_MANY_DEVICES = "Esta conta já é usada no número máximo de PCs que o Telvora permite.",
    .TOO_MANY_ACCOUNTS = "Este PC já usa o número máximo de contas que o Telvora permite.",
    .ACCOUNT_BANNED = "Esta conta está bloqueada para fazer login no Telvora.",
    .IN_USE = "Esta conta já estava conectada em outro lugar. Tente novamente daqui a pouco.",
    .LOGIN_REFUSED = "O servidor de login recusou esta conta. Tente novamente mais tarde.",
    .LOGIN_TIMED_OUT = "O login demorou demais e foi recusado. Tente novamente.",
    .LOGIN_SERVER_UNREACHABLE =
        "O jogo não conseguiu acessar o servidor de login. Tente novamente em alguns minutos.",
    .PASSWORD_NOT_SEALED =
        "Não foi possível criptografar a senha neste PC, então ela não foi salva.",
    .ACCOUNTS_NOT_WRITTEN = "Não foi possível gravar as contas salvas.",
    .ACCOUNTS_READ_ONLY =
        "Não foi possível ler as contas salvas agora, então elas não podem ser alteradas até que "
        "o launcher seja reiniciado.",
    .LOGIN_REQUIRED = "Digite o login.",
    .LOGIN_TOO_LONG = "Número máximo de caracteres do login: {0}.",
    .LOGIN_CHARACTERS =
        "O login usa apenas letras do alfabeto inglês, dígitos e símbolos, sem espaços.",
    .PASSWORD_REQUIRED = "Digite a senha.",
    .PASSWORD_TOO_LONG = "Número máximo de caracteres da senha: {0}.",
    .PASSWORD_CHARACTERS =
        "A senha usa apenas letras do alfabeto inglês, dígitos e símbolos, sem espaços.",
    .ALIAS_TOO_LONG = "Número máximo de caracteres do nome: {0}.",
    .ALIAS_CONTROL_CHARACTERS = "O nome não pode conter caracteres de controle.",
    .ACCOUNT_EXISTS = "Essa conta já está salva.",
    .ACCOUNT_LIMIT = "Número máximo de contas que podem ser salvas: {0}.",
    .ACCOUNTS_SET_ASIDE =
        "Não foi possível ler as contas salvas ({0}), e o arquivo foi separado como {1}.",
    .SET_ASIDE_TOO_LARGE = "tamanho em bytes acima de {0}",
    .SET_ASIDE_NOT_JSON = "não é JSON",
    .SET_ASIDE_NO_LIST = "sem lista de contas",
    .ACCOUNT_SKIPPED = "Uma entrada de conta salva não era válida e foi ignorada.",
    .SETTING_NOT_SAVED =
        "Não foi possível salvar uma configuração; ela será usada até o launcher ser fechado.",
    .SETTINGS_DEFAULTED =
        "Não foi possível ler as configurações do launcher; os padrões estão sendo usados.",
    .FOLDER_DEFAULTED = "A pasta do jogo salva não pôde ser usada; a padrão está sendo usada.",
    .LANGUAGE_NOT_SAVED =
        "Não foi possível salvar o idioma; ele será usado até o launcher ser fechado.",
    .FOLDER_NOT_FULL = "Escolha o caminho completo de uma pasta, por exemplo C:\\Games\\Telvora.",
    .FOLDER_NOT_ENGLISH = "O caminho da pasta deve usar apenas letras do alfabeto inglês.",
    .FOLDER_DRIVE_ROOT = "Escolha uma pasta, não a raiz de uma unidade.",
    .FOLDER_PROGRAM_FILES =
        "Program Files exige direitos de administrador para atualizar; escolha outra pasta.",
    .FOLDER_WINDOWS = "Escolha uma pasta fora do Windows.",
    .FOLDER_DOCUMENTS =
        "A pasta Documentos costuma ser sincronizada pelo OneDrive; escolha outra pasta.",
    .FOLDER_DESKTOP =
        "A Área de Trabalho costuma ser sincronizada pelo OneDrive; escolha outra pasta.",
    .FOLDER_ONEDRIVE = "O OneDrive sincronizaria 6,5 GB de arquivos do jogo; escolha outra pasta.",
    .FOLDER_LAUNCHER_DATA = "Essa pasta contém as configurações e as contas do próprio launcher.",
    .FOLDER_TEMP = "O Windows exclui arquivos temporários; escolha outra pasta.",
    .FOLDER_OTHER_USER =
        "Esta pasta do jogo pertence a outro usuário do Windows neste PC. Escolha uma pasta sua "
        "ou peça a esse usuário que inicie o jogo.",
    .FOLDER_UNPROTECTED =
        "Não foi possível proteger a pasta do jogo contra outros usuários do Windows neste PC. "
        "Ainda assim, é possível jogar.",
    .FOLDER_PICKER_FAILED = "O seletor de pastas falhou: {0}",
    .LAUNCHER_MISPLACED =
        "O launcher está em {0}, onde o jogo não pode ser instalado. Mova-o para uma pasta vazia "
        "só dele, por exemplo C:\\Games\\Telvora, e inicie-o de lá.",
    .FOLDER_COLLISION =
        "{0} já contém uma pasta chamada {1}, onde o jogo coloca seus próprios arquivos, então "
        "nada foi baixado e nada foi alterado. Mova {1} para outro lugar e comece de novo, ou use "
        "uma pasta vazia para o jogo, por exemplo C:\\Games\\Telvora.",
    .OTHER_LAUNCHER =
        "{0} também contém outro launcher, {1}. Dê a cada launcher uma pasta só dele.",
    .SELF_UPDATE_READY =
        "Uma atualização do launcher foi baixada. Na próxima vez que você abrir o launcher, ela "
        "será instalada primeiro, em uma janela pequena.",
    .SELF_UPDATE_SET_ASIDE =
        "Uma atualização do launcher não iniciou, então foi deixada de lado e esta versão "
        "continua em uso.",
    .SELF_UPDATE_FAILED =
        "Não foi possível instalar uma atualização do launcher, então esta versão continua em uso.",
    .SELF_UPDATE_TITLE = "Atualizando o launcher",
    .SELF_UPDATE_LOOKING = "Procurando um launcher mais recente...",
    .SELF_UPDATE_DOWNLOADING = "Baixando: {0} de {1} MB",
    .SELF_UPDATE_STARTING = "Iniciando a nova versão...",
    .DISPLAY_FILES_FAILED =
        "O launcher não conseguiu preparar seus arquivos de exibição, então não pode abrir; os "
        "detalhes estão em {0}",
    .WEBSITE = "Site",
    .SUPPORT = "Suporte",
    .RULES = "Regras",
    .SETTINGS = "Configurações",
    .LANGUAGE = "Idioma",
    .MINIMIZE = "Minimizar",
    .CLOSE = "Fechar",
    .HERO_EYEBROW = "Interlude · x0.8 · permanente",
    .HERO_LINE =
        "Solmere é um mundo permanente de Lineage 2 Interlude. Rates baixos, uma janela por "
        "jogador, anti-cheat próprio e nada à venda. Nunca.",
    .HERO_LINE_BETA =
        "Teste tudo. Os personagens serão apagados depois do beta; sua conta permanece.",
    .HERO_BETA_SOON = "O beta abre em 1º de dezembro, às 18:00 UTC. O cadastro abre junto.",
    .HERO_COUNTDOWN = "Lançamento em {0}d {1}h {2}min",
    .PILL_OPENS = "Abre em 1º de dezembro",
    .PILL_BETA_LIVE = "Beta no ar",
    .PILL_OPEN = "{0} está aberto",
    .PILL_MAINTENANCE = "{0} está em manutenção",
    .PILL_CLOSED = "{0} está fechado por enquanto",
    .PATCH_NOTES = "Notas de atualização",
    .PATCH_NOTES_HINT = "O que esta atualização mudou",
    .NEWS = "Notícias",
    .NEWS_HINT = "Abre no seu navegador",
    .FEATURES = "Como se joga em Solmere",
    .FEATURES_HINT = "Rates, fases e regras. Abre no seu navegador.",
    .ACCOUNTS = "Contas",
    .ACCOUNTS_COUNT = "Salvas neste PC: {0}",
    .ACCOUNTS_EMPTY =
        "Ainda não há contas. Adicione sua conta do jogo uma vez e ela ficará guardada neste PC, "
        "criptografada para o seu usuário do Windows.",
    .ADD_ACCOUNT = "Adicionar conta",
    .EDIT_ACCOUNT = "Editar conta",
    .ACCOUNT_DIALOG_SUB =
        "Sua conta do jogo de {0}. A senha fica guardada apenas neste PC, criptografada para o "
        "seu usuário do Windows.",
    .LOGIN = "Login",
    .LOGIN_HINT = "Para usar outro login, adicione-o como uma nova conta.",
    .PASSWORD = "Senha",
    .NEW_PASSWORD = "Nova senha",
    .NEW_PASSWORD_HINT = "Deixe em branco para manter a senha salva",
    .ALIAS = "Nome",
    .ALIAS_EXAMPLE = "Por exemplo: Principal",
    .ALIAS_HINT = "Só você vê, para diferenciar suas contas.",
    .CANCEL = "Cancelar",
    .SAVE = "Salvar",
    .EDIT_LABEL = "Editar {0}",
    .DELETE_LABEL = "Excluir {0}",
    .DELETE_TITLE = "Excluir {0}?",
    .DELETE_SUB =
        "O login e sua senha salva são removidos deste PC. A conta do jogo em si não é afetada.",
    .KEEP_IT = "Manter",
    .DELETE = "Excluir",
    .PLAY = "Jogar",
    .PLAY_AS = "como {0}",
    .PLAY_NEEDS_ACCOUNT = "Escolha uma conta primeiro",
    .PLAY_WAIT_UPDATE = "Aguarde a atualização",
    .PLAY_OPENS_AT = "Abre em 1º de dezembro, às 18:00 UTC",
    .CHOSEN = "escolhido",
    .SERVER = "Servidor",
    .FULL_CHECK = "Verificar arquivos",
    .CHECK_AGAIN = "Verificar novamente",
    .LAUNCHER_VERSION = "Launcher {0}",
    .RELEASE_NUMBER = "Versão {0}",
    .GAME_FOLDER = "Pasta do jogo",
    .CHANGE_FOLDER = "Alterar...",
    .FILES = "Arquivos",
    .CHECK_EVERY_FILE = "Verificar todos os arquivos",
    .CHOOSE_LANGUAGE = "Escolha o idioma do launcher",
    .CHOOSE_LANGUAGE_LATER = "Você pode alterá-lo a qualquer momento na parte superior da janela.",
    .LANGUAGE_CONTINUE = "Continuar",
    .TPM_SETUP_TITLE = "Configuração de segurança única",
    .TPM_SETUP_WHAT =
        "Na primeira vez que você joga neste PC, o Telvora registra o chip de segurança TPM do "
        "seu PC no servidor do Telvora. Assim o servidor sabe que o jogo roda em um PC real, o "
        "que ajuda a manter bots e trapaças longe.",
    .TPM_SETUP_PROMPT =
        "Em seguida, o Windows perguntará se você permite que o launcher faça alterações no seu "
        "PC. Só este registro é executado com direitos de administrador; o jogo em si nunca é "
        "executado como administrador.",
    .TPM_SETUP_ONCE =
        "Isso só é perguntado uma vez neste PC, a menos que o registro precise ser feito "
        "novamente.",
    .TPM_SETUP_CONTINUE = "Continuar",
    .TPM_SETUP_BACK = "Agora não",
};

}  // namespace kova::texts
