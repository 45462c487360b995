#include "updater/hosts/curl_exchange.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <string_view>

#include "base/errors.h"
#include "base/secret_bytes.h"
#include "updater/hosts/channel_ca.h"
#include "updater/hosts/tls_plaintext_wipe.h"

namespace kova::updater::detail {
namespace {

// Pooled connections are not reused after this long.
constexpr long kConnectionLifetimeSeconds = 300;
// libcurl's own connect limit (which includes the name lookup) only backs ours up: it runs this
// much longer, so that our deadline, and its message, always comes first.
constexpr std::chrono::milliseconds kConnectLimitSlack{5000};

// libcurl's allocator. Every block is wiped when libcurl gives it back: answers and bodies pass
// through libcurl's buffers, and Windows' own TLS decrypts into blocks that libcurl allocates and
// frees when the connection closes. The blocks are the C library's own, from operator new (which
// takes them from malloc), with no header: libcurl's Windows build hands a few of them (texts it
// converted for Windows' calls) straight to free().
void* CurlMalloc(std::size_t size) noexcept { return ::operator new(size, std::nothrow); }

void CurlFree(void* block) noexcept {
  if (block == nullptr) return;
  SecureWipe(block, AllocatedSize(block));
  ::operator delete(block);
}

void* CurlRealloc(void* block, std::size_t size) noexcept {
  if (block == nullptr) return CurlMalloc(size);
  void* moved = CurlMalloc(size);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, std::min(AllocatedSize(block), size));
  CurlFree(block);
  return moved;
}

void* CurlCalloc(std::size_t count, std::size_t size) noexcept {
  if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) return nullptr;
  void* block = CurlMalloc(count * size);
  if (block != nullptr) std::memset(block, 0, count * size);
  return block;
}

char* CurlStrdup(const char* text) noexcept {
  const std::size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(CurlMalloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

bool IsTlsCode(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Whether the TLS backend reports the records it receives to the debug callback; one that does
// not (Windows' own TLS) is judged by the socket error under the failure instead.
bool BackendReportsTlsRecords() { return TlsBackendIsOpenSsl(); }

// What the callbacks share with the loop; touched only on the requesting thread.
struct Transfer {
  CURL* easy = nullptr;
  const std::function<void(const ResponseHead&)>* on_head = nullptr;
  const std::function<void(const char*, std::size_t)>* on_body = nullptr;
  ResponseHead head;
  bool headers_done = false;
  SteadyTime last_data{};
  bool tls_data_in = false;  // some TLS record from the server has arrived
  std::exception_ptr failure;
  std::string_view post;    // the body to send
  std::size_t post_at = 0;  // how much of it libcurl has read
  bool secret = false;
};

int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  if (type == CURLINFO_SSL_DATA_IN) t.tls_data_in = true;
  // Body bytes libcurl has just written, in its upload buffer: never sent again, so a secret's
  // are wiped there at once.
  if (type == CURLINFO_DATA_OUT && t.secret) SecureWipe(data, size);
  return 0;
}

size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = std::min(size * count, t.post.size() - t.post_at);
  std::copy_n(t.post.data() + t.post_at, length, buffer);
  t.post_at += length;
  return length;
}

// libcurl sends the body again from its start when a reused connection turns out to be closed.
int OnSeek(void* user, curl_off_t offset, int origin) {
  auto& t = *static_cast<Transfer*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > t.post.size()) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  t.post_at = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (t.headers_done) return length;  // trailers of a chunked body
  const std::string_view line(data, length);
  if (line.substr(0, 5) == "HTTP/") {
    t.head = {};
    return length;
  }
  const std::string_view content = Trim(line);
  if (!content.empty()) {
    const std::size_t colon = content.find(':');
    if (colon != std::string_view::npos) {
      t.head.headers.emplace_back(std::string(Trim(content.substr(0, colon))),
                                  std::string(Trim(content.substr(colon + 1))));
    }
    return length;
  }
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) return length;  // an interim answer; the real one follows
  t.head.status = status;
  curl_off_t declared = -1;
  curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
  t.head.content_length = declared;
  t.headers_done = true;
  t.last_data = std::chrono::steady_clock::now();
  try {
    (*t.on_head)(t.head);
  } catch (...) {
    t.failure = std::current_exception();
    return 0;
  }
  return length;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  t.last_data = std::chrono::steady_clock::now();
  // A secret answer's piece is wiped in libcurl's receive buffer once it is handed over.
  struct Wipe {
    char* data;
    size_t length;
    bool secret;
    ~Wipe() {
      if (secret) SecureWipe(data, length);
    }
  } wipe{data, length, t.secret};
  try {
    (*t.on_body)(data, length);
  } catch (...) {
    t.failure = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

std::unique_ptr<curl_slist, ListDeleter> MakeHeaderList(const std::vector<std::string>& headers) {
  curl_slist* list = nullptr;
  for (const auto& header : headers) {
    curl_slist* next = curl_slist_append(list, header.c_str());
    if (next == nullptr) {
      curl_slist_free_all(list);
      throw std::bad_alloc();
    }
    list = next;
  }
  return std::unique_ptr<curl_slist, ListDeleter>(list);
}

void Check(CURLcode code) {
  if (code != CURLE_OK) {
    throw InvalidOperationException(std::string("libcurl refused an option: ") +
                                    curl_easy_strerror(code));
  }
}

void Configure(CURL* easy, const CurlRequest& r, curl_slist* headers, char* error_buffer,
               Transfer& t) {
  Check(curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str()));
  Check(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, r.protocols.c_str()));
  Check(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, r.protocols.c_str()));
  Check(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L));
  if (r.post_body) {
    // Through the read callback, not CURLOPT_POSTFIELDS: libcurl would copy those bytes into its
    // request buffer and free that unwiped.
    Check(curl_easy_setopt(easy, CURLOPT_POST, 1L));
    Check(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                           static_cast<curl_off_t>(r.post_body->size())));
    Check(curl_easy_setopt(easy, CURLOPT_READFUNCTION, &OnRead));
    Check(curl_easy_setopt(easy, CURLOPT_READDATA, &t));
    Check(curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &OnSeek));
    Check(curl_easy_setopt(easy, CURLOPT_SEEKDATA, &t));
  } else {
    Check(curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L));
  }
  Check(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers));
  Check(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
  // Ending a transfer must not wait for a name lookup that is still running: the lookup thread is
  // left to finish on its own, or our deadlines and cancels would wait for it.
  Check(curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L));
  if (r.proxy) Check(curl_easy_setopt(easy, CURLOPT_PROXY, r.proxy->c_str()));
  // A CONNECT proxy's own answer ("200 Connection established") is not the host's.
  Check(curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
  Check(curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer));
  Check(curl_easy_setopt(easy, CURLOPT_PRIVATE, error_buffer));
  Check(curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(r.buffer_size)));
  Check(curl_easy_setopt(easy, CURLOPT_MAXLIFETIME_CONN, kConnectionLifetimeSeconds));
  const auto timeout_ms = std::chrono::duration_cast<std::chrono::milliseconds>(r.timeout);
  Check(curl_easy_setopt(
      easy, CURLOPT_CONNECTTIMEOUT_MS,
      static_cast<long>(std::max<std::int64_t>(1, (timeout_ms + kConnectLimitSlack).count()))));
  if (!r.ca_file.empty() || !r.ca_pem.empty()) {
    if (!r.ca_file.empty()) {
      Check(curl_easy_setopt(easy, CURLOPT_CAINFO, r.ca_file.c_str()));
    } else {
      curl_blob pem{const_cast<char*>(r.ca_pem.data()), r.ca_pem.size(), CURL_BLOB_COPY};
      Check(curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &pem));
    }
    // A TLS backend without CA folders (Windows' own) has none to clear.
    const CURLcode no_path = curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    if (no_path != CURLE_NOT_BUILT_IN) Check(no_path);
    // A private CA publishes no revocation lists, which Windows' TLS would otherwise require.
    Check(curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_REVOKE)));
  }
  Check(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeaderLine));
  Check(curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t));
  Check(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody));
  Check(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t));
  if (r.secret) {
    // HTTP/2 would pass the answer through the framing library's buffers, which are freed
    // unwiped.
    Check(curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
    WipeTlsPlaintext(easy);
  }
  if ((r.protocols == "https" && BackendReportsTlsRecords()) || r.secret) {
    // The TLS backend reports the records it receives, and libcurl the body bytes it has sent,
    // only to a verbose handle's debug callback.
    Check(curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &OnDebug));
    Check(curl_easy_setopt(easy, CURLOPT_DEBUGDATA, &t));
    Check(curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L));
  }
}

// Removes the easy handle from the multi handle whichever way the loop ends.
class Attached {
 public:
  Attached(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
      throw InvalidOperationException("libcurl could not start the request");
    }
  }
  ~Attached() { curl_multi_remove_handle(multi_, easy_); }
  Attached(const Attached&) = delete;
  Attached& operator=(const Attached&) = delete;

 private:
  CURLM* multi_;
  CURL* easy_;
};

// A TLS failure caused by the connection itself, before the server said anything in TLS: a
// firewall's reset, or a server that closed at once. Such a host did not answer. A backend that
// does not report records (Windows' own TLS) is judged by what failed: the socket under it (an
// OS error), or the connection ending while the handshake waited for the server's data.
bool EndedBeforeTls(CURL* easy, const Transfer& t, std::string_view message) {
  if (BackendReportsTlsRecords()) return !t.tls_data_in;
  long os_error = 0;
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_error);
  return os_error != 0 || message.find("failed to receive handshake") != std::string_view::npos;
}

// True once the transfer has ended; fills in how.
bool Finished(CURLM* multi, const Transfer& t, CurlResult& result) {
  int queued = 0;
  bool done = false;
  while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
    if (msg->msg != CURLMSG_DONE) continue;
    done = true;
    const CURLcode code = msg->data.result;
    result.code = code;
    if (code != CURLE_OK) {
      char* error_buffer = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &error_buffer);
      result.end = CurlResult::End::kFailed;
      result.message = std::string(
          Trim(error_buffer && error_buffer[0] ? error_buffer : curl_easy_strerror(code)));
      result.tls_failure =
          IsTlsCode(code) && !EndedBeforeTls(msg->easy_handle, t, result.message);
    }
  }
  return done;
}

}  // namespace

void StartCurl() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init_mem(CURL_GLOBAL_DEFAULT, &CurlMalloc, &CurlFree, &CurlRealloc, &CurlStrdup,
                             &CurlCalloc) != CURLE_OK) {
      throw InvalidOperationException("libcurl could not be started");
    }
  });
}

CurlSlots::CurlSlots() { StartCurl(); }

CurlSlots::~CurlSlots() {
  for (void* multi : idle_) curl_multi_cleanup(static_cast<CURLM*>(multi));
}

CurlSlots::Lease CurlSlots::Take() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      void* multi = idle_.back();
      idle_.pop_back();
      return Lease(*this, multi);
    }
  }
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) throw std::bad_alloc();
  return Lease(*this, multi);
}

void CurlSlots::Return(void* multi) {
  std::lock_guard lock(mu_);
  idle_.push_back(multi);
}

CurlResult RunCurlGet(CurlSlots& slots, const CurlRequest& request, const CancelToken& token,
                      const std::function<void(const ResponseHead&)>& on_head,
                      const std::function<void(const char*, std::size_t)>& on_body) {
  token.ThrowIfCancelled();
  char error_buffer[CURL_ERROR_SIZE] = {};
  auto headers = MakeHeaderList(request.headers);
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) throw std::bad_alloc();
  Transfer t;
  t.easy = easy.get();
  t.on_head = &on_head;
  t.on_body = &on_body;
  t.post = request.post_body.value_or(std::string_view());
  t.secret = request.secret;
  Configure(easy.get(), request, headers.get(), error_buffer, t);

  const auto lease = slots.Take();
  CURLM* multi = static_cast<CURLM*>(lease.Multi());
  const SteadyTime start = std::chrono::steady_clock::now();
  const SteadyTime header_end = std::min(start + request.timeout, request.budget_end);
  CurlResult result;
  {
    Attached attached(multi, easy.get());
    CancelRegistration wake = token.OnCancel([multi] { curl_multi_wakeup(multi); });
    // Our deadlines are tested before libcurl runs again: its own connect time-out, armed a
    // moment later, must not decide how a silent host is reported.
    const auto deadline_passed = [&](SteadyTime now) {
      if (!t.headers_done) {
        if (now < header_end) return false;
        result.end = CurlResult::End::kNoHeaders;
      } else if (now >= request.budget_end) {
        result.end = CurlResult::End::kOverBudget;
      } else if (now >= t.last_data + request.timeout) {
        result.end = CurlResult::End::kStalled;
      } else {
        return false;
      }
      return true;
    };
    for (;;) {
      int running = 0;
      curl_multi_perform(multi, &running);
      if (t.failure) std::rethrow_exception(t.failure);
      if (Finished(multi, t, result)) break;
      token.ThrowIfCancelled();
      SteadyTime now = std::chrono::steady_clock::now();
      if (deadline_passed(now)) break;
      const SteadyTime next =
          t.headers_done ? std::min(t.last_data + request.timeout, request.budget_end) : header_end;
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::clamp<std::int64_t>(wait, 1, 1000)),
                      nullptr);
      token.ThrowIfCancelled();
      if (deadline_passed(std::chrono::steady_clock::now())) break;
    }
  }
  result.headers_seen = t.headers_done;
  return result;
}

std::string_view ChannelCaPem() { return config::kChannelCaPem; }

bool TlsBackendIsOpenSsl() {
  static const bool open_ssl = [] {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return info != nullptr && info->ssl_version != nullptr &&
           std::string_view(info->ssl_version).substr(0, 7) == "OpenSSL";
  }();
  return open_ssl;
}

}  // namespace kova::updater::detail
