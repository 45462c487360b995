/* TPM Base Services for a Windows without a TPM (Wine): a tbs.dll that carries each command to a
   software TPM's raw command port over TCP (swtpm's --server type=tcp), one connection per
   command, since that server serves one client at a time. The address comes from the file
   "tbs-tcp.txt" beside this DLL: "<host> <port>" (an IPv4 address, e.g. "127.0.0.1 2321").

   The software TPM does not free what a process loaded when the process ends, as the real
   service does, so each context remembers the transient objects and sessions its commands made
   and closing the context flushes those still loaded. */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

typedef UINT32 TBS_RESULT;
typedef void* TBS_HCONTEXT;

#define DONE 0u
#define FAIL_INTERNAL_ERROR 0x80284001u
#define FAIL_BAD_PARAMETER 0x80284002u
#define FAIL_INVALID_CONTEXT 0x80284004u
#define FAIL_INSUFFICIENT_BUFFER 0x80284005u
#define FAIL_IOERROR 0x80284006u
#define FAIL_TPM_NOT_FOUND 0x8028400Fu

#define MAX_HANDLES 64
#define MAX_ANSWER 65536

typedef struct Context {
  UINT32 handles[MAX_HANDLES];
  int count;
} Context;

typedef struct Address {
  char host[64];
  char port[16];
} Address;

static CRITICAL_SECTION lock;
static HMODULE self;

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    self = instance;
    InitializeCriticalSection(&lock);
  } else if (reason == DLL_PROCESS_DETACH) {
    DeleteCriticalSection(&lock);
  }
  return TRUE;
}

/* Winsock is started once for the process and never cleaned up: Wine counts starts and cleanups
   without a lock and closes every socket of the process when its count reaches zero, so a start
   and cleanup per command, racing with another thread's, could close the launcher's own sockets
   (and their handle values be reused under them). */
static INIT_ONCE winsock_once = INIT_ONCE_STATIC_INIT;

static BOOL CALLBACK StartWinsock(PINIT_ONCE once, PVOID parameter, PVOID* context) {
  (void)once;
  (void)parameter;
  (void)context;
  WSADATA wsa;
  return WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
}

/* Reads "<host> <port>" from tbs-tcp.txt beside this DLL. */
static int ReadAddress(Address* address) {
  char path[MAX_PATH + 16];
  DWORD length = GetModuleFileNameA(self, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 0;
  while (length > 0 && path[length - 1] != '\\' && path[length - 1] != '/') --length;
  lstrcpyA(path + length, "tbs-tcp.txt");
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) return 0;
  char text[96];
  DWORD got = 0;
  BOOL read = ReadFile(file, text, sizeof text - 1, &got, NULL);
  CloseHandle(file);
  if (!read) return 0;
  text[got] = '\0';
  const char* p = text;
  int i = 0;
  while (*p == ' ' || *p == '\t') ++p;
  while (*p && *p != ' ' && *p != '\t' && i + 1 < (int)sizeof address->host) address->host[i++] = *p++;
  address->host[i] = '\0';
  while (*p == ' ' || *p == '\t') ++p;
  i = 0;
  while (*p >= '0' && *p <= '9' && i + 1 < (int)sizeof address->port) address->port[i++] = *p++;
  address->port[i] = '\0';
  return address->host[0] != '\0' && address->port[0] != '\0';
}

static int SendAll(SOCKET s, const BYTE* data, UINT32 size) {
  while (size > 0) {
    int n = send(s, (const char*)data, (int)size, 0);
    if (n <= 0) return 0;
    data += n;
    size -= (UINT32)n;
  }
  return 1;
}

static int ReceiveAll(SOCKET s, BYTE* data, UINT32 size) {
  while (size > 0) {
    int n = recv(s, (char*)data, (int)size, 0);
    if (n <= 0) return 0;
    data += n;
    size -= (UINT32)n;
  }
  return 1;
}

static UINT32 ReadU32(const BYTE* p) {
  return (UINT32)p[0] << 24 | (UINT32)p[1] << 16 | (UINT32)p[2] << 8 | (UINT32)p[3];
}

static void WriteU32(BYTE* p, UINT32 value) {
  p[0] = (BYTE)(value >> 24);
  p[1] = (BYTE)(value >> 16);
  p[2] = (BYTE)(value >> 8);
  p[3] = (BYTE)value;
}

/* One command over a fresh connection: the whole answer into `answer` (at most `capacity`
   bytes, its length in `*length`). */
static TBS_RESULT Exchange(const BYTE* command, UINT32 size, BYTE* answer, UINT32 capacity,
                           UINT32* length) {
  Address address;
  if (!ReadAddress(&address)) return FAIL_TPM_NOT_FOUND;
  if (!InitOnceExecuteOnce(&winsock_once, StartWinsock, NULL, NULL)) return FAIL_INTERNAL_ERROR;
  TBS_RESULT result = FAIL_IOERROR;
  struct addrinfo hints, *found = NULL;
  ZeroMemory(&hints, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  if (getaddrinfo(address.host, address.port, &hints, &found) != 0 || found == NULL) {
    return FAIL_TPM_NOT_FOUND;
  }
  SOCKET s = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  if (s != INVALID_SOCKET) {
    if (connect(s, found->ai_addr, (int)found->ai_addrlen) != 0) {
      result = FAIL_TPM_NOT_FOUND;
    } else if (SendAll(s, command, size)) {
      BYTE header[10];
      if (ReceiveAll(s, header, sizeof header)) {
        UINT32 total = ReadU32(header + 2);
        if (total < 10 || total > MAX_ANSWER) {
          result = FAIL_IOERROR;
        } else if (total > capacity) {
          result = FAIL_INSUFFICIENT_BUFFER;
        } else {
          CopyMemory(answer, header, sizeof header);
          if (ReceiveAll(s, answer + 10, total - 10)) {
            *length = total;
            result = DONE;
          }
        }
      }
    }
    closesocket(s);
  }
  freeaddrinfo(found);
  return result;
}

static void Remember(Context* context, UINT32 handle) {
  EnterCriticalSection(&lock);
  if (context->count < MAX_HANDLES) context->handles[context->count++] = handle;
  LeaveCriticalSection(&lock);
}

static void Forget(Context* context, UINT32 handle) {
  EnterCriticalSection(&lock);
  for (int i = 0; i < context->count; ++i) {
    if (context->handles[i] == handle) {
      context->handles[i] = context->handles[--context->count];
      break;
    }
  }
  LeaveCriticalSection(&lock);
}

/* TPM2_GetRandom of one byte: a command that changes nothing. */
static const BYTE kGetRandom[12] = {0x80, 0x01, 0, 0, 0, 12, 0, 0, 0x01, 0x7B, 0, 1};

/* TPM2_FlushContext of one handle; its answer does not matter. */
static void Flush(UINT32 handle) {
  BYTE command[14] = {0x80, 0x01, 0, 0, 0, 14, 0, 0, 0x01, 0x65};
  WriteU32(command + 10, handle);
  BYTE answer[16];
  UINT32 length = 0;
  Exchange(command, sizeof command, answer, sizeof answer, &length);
}

/* Commands whose answer's first handle is a new transient object or session. */
static int Creates(UINT32 code) {
  switch (code) {
    case 0x131: /* CreatePrimary */
    case 0x157: /* Load */
    case 0x167: /* LoadExternal */
    case 0x176: /* StartAuthSession */
    case 0x191: /* CreateLoaded */
    case 0x161: /* ContextLoad */
      return 1;
    default:
      return 0;
  }
}

/* Keeps the handles that a successful command made and forgets those it flushed. A session
   that ended with its command is still flushed at close: the TPM's refusal does not matter. */
static void Track(Context* context, const BYTE* command, UINT32 size, const BYTE* answer,
                  UINT32 length) {
  if (size < 10 || length < 10 || ReadU32(answer + 6) != 0) return;
  const UINT32 code = ReadU32(command + 6);
  if (Creates(code) && length >= 14) Remember(context, ReadU32(answer + 10));
  if (code == 0x165 && size >= 14) Forget(context, ReadU32(command + 10));
}

TBS_RESULT WINAPI Tbsi_Context_Create(const void* params,
                                                            TBS_HCONTEXT* context) {
  if (params == NULL || context == NULL) return FAIL_BAD_PARAMETER;
  /* A TPM that is not there (the software TPM stopped) is no TPM, as Windows reports it. */
  BYTE answer[16];
  UINT32 length = 0;
  if (Exchange(kGetRandom, sizeof kGetRandom, answer, sizeof answer, &length) ==
      FAIL_TPM_NOT_FOUND) {
    return FAIL_TPM_NOT_FOUND;
  }
  Context* made = (Context*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Context));
  if (made == NULL) return FAIL_INTERNAL_ERROR;
  *context = made;
  return DONE;
}

TBS_RESULT WINAPI Tbsip_Submit_Command(TBS_HCONTEXT context, UINT32 locality,
                                                             UINT32 priority, const BYTE* command,
                                                             UINT32 size, BYTE* answer,
                                                             UINT32* length) {
  (void)priority;
  if (context == NULL) return FAIL_INVALID_CONTEXT;
  if (command == NULL || answer == NULL || length == NULL || size < 10 || locality != 0) {
    return FAIL_BAD_PARAMETER;
  }
  UINT32 got = 0;
  TBS_RESULT result = Exchange(command, size, answer, *length, &got);
  if (result != DONE) return result;
  *length = got;
  Track((Context*)context, command, size, answer, got);
  return DONE;
}

TBS_RESULT WINAPI Tbsip_Context_Close(TBS_HCONTEXT context) {
  if (context == NULL) return FAIL_INVALID_CONTEXT;
  Context* closing = (Context*)context;
  for (int i = 0; i < closing->count; ++i) Flush(closing->handles[i]);
  HeapFree(GetProcessHeap(), 0, closing);
  return DONE;
}
