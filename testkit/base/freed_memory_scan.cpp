#include "testkit/base/freed_memory_scan.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "base/secret_bytes.h"
#include "updater/hosts/curl_exchange.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocator interface (GCC ships no header for it).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                  std::size_t),
                                              void (*free_hook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#define KOVA_SCAN_SEES_EVERY_FREE 1
#endif

namespace kova::testkit {
namespace {

// Per thread: only the flow under test is scanned, not a test server's threads in the same
// process (which see the secret legitimately), and a scan never races its own end.
thread_local const std::vector<std::string>* scanned_for = nullptr;
thread_local int hits = 0;
// Whether the C library's frees are scanned too, and whether the free under way is one of ours
// (already scanned).
thread_local bool every_free = false;
thread_local bool own_free = false;

bool Holds(std::string_view block, std::string_view needle) {
  return !needle.empty() &&
         std::search(block.begin(), block.end(), needle.begin(), needle.end()) != block.end();
}

void Scan(std::string_view block) noexcept {
  const std::vector<std::string>* needles = scanned_for;
  if (needles == nullptr) return;
  for (const std::string& needle : *needles) {
    if (Holds(block, needle)) {
      ++hits;
      return;
    }
  }
}

// Blocks handed out by operator new, counted to prove that libcurl allocates through it.
std::atomic<long> new_blocks{0};

// The C library's own blocks, with no header: libcurl's Windows build gives some of the blocks
// it takes from its allocator (which takes them from operator new) straight to free(). Each
// starts zeroed, so that a scan finds only what was written into it, never what another thread
// (a test server's, which holds the secret legitimately) left in that memory before.
void* Allocate(std::size_t size) noexcept {
  new_blocks.fetch_add(1, std::memory_order_relaxed);
  return std::calloc(1, size == 0 ? 1 : size);
}

void Free(void* p) noexcept {
  if (p == nullptr) return;
  Scan(std::string_view(static_cast<const char*>(p), AllocatedSize(p)));
  own_free = true;
  std::free(p);
  own_free = false;
}

#ifdef KOVA_SCAN_SEES_EVERY_FREE
// The sanitizer's allocator reports every block given back to it while it is still intact.
void OnAnyFree(const volatile void* p) {
  if (!every_free || own_free || p == nullptr) return;
  const void* block = const_cast<const void*>(p);
  Scan(std::string_view(static_cast<const char*>(block), __sanitizer_get_allocated_size(block)));
}
void OnAnyMalloc(const volatile void*, std::size_t) {}
[[maybe_unused]] const int any_free_hooked =
    __sanitizer_install_malloc_and_free_hooks(&OnAnyMalloc, &OnAnyFree);
#endif

void* AllocateOrThrow(std::size_t size) {
  void* p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// Before main: the launcher's libcurl start-up installs its wiping allocator, which takes its
// blocks from operator new and gives them back through operator delete, wiped: so the scans see
// each block libcurl frees after that wipe. Had libcurl been set up another way first, its blocks
// would go to the C library unwiped and unscanned: a handle made and freed here proves they go
// through operator new.
[[maybe_unused]] const bool curl_checked = [] {
  updater::detail::StartCurl();
  const long before = new_blocks.load();
  curl_easy_cleanup(curl_easy_init());
  if (new_blocks.load() == before) {
    std::fputs(
        "libcurl does not allocate through the launcher's allocator: it was set up before the "
        "launcher's start-up, so the blocks it frees are neither wiped nor scanned\n",
        stderr);
    std::abort();
  }
  return true;
}();

}  // namespace

FreedMemoryScan::FreedMemoryScan(std::vector<std::string> needles, bool every_free)
    : needles_(std::move(needles)), every_free_(every_free) {}

bool FreedMemoryScan::SeesEveryFree() {
#ifdef KOVA_SCAN_SEES_EVERY_FREE
  return true;
#else
  return false;
#endif
}

void FreedMemoryScan::Start() {
  hits = 0;
  scanned_for = &needles_;
  every_free = every_free_;
  running_ = true;
}

FreedMemoryScan::~FreedMemoryScan() { Stop(); }

int FreedMemoryScan::Stop() {
  if (running_) {
    scanned_for = nullptr;
    every_free = false;
    running_ = false;
  }
  return hits;
}

}  // namespace kova::testkit

void* operator new(std::size_t size) { return kova::testkit::AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return kova::testkit::AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return kova::testkit::Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return kova::testkit::Allocate(size);
}
void operator delete(void* p) noexcept { kova::testkit::Free(p); }
void operator delete[](void* p) noexcept { kova::testkit::Free(p); }
void operator delete(void* p, std::size_t) noexcept { kova::testkit::Free(p); }
void operator delete[](void* p, std::size_t) noexcept { kova::testkit::Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { kova::testkit::Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { kova::testkit::Free(p); }
