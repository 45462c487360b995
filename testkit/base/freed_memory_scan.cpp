#include "testkit/base/freed_memory_scan.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <new>
#include <string_view>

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

// The block size is kept in front of every block, so that unsized deletes can scan too.
constexpr std::size_t kPrefix = 16;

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

void* Allocate(std::size_t size) noexcept {
  auto* base = static_cast<unsigned char*>(std::malloc(size + kPrefix));
  if (base == nullptr) return nullptr;
  *reinterpret_cast<std::size_t*>(base) = size;
  return base + kPrefix;
}

void Free(void* p) noexcept {
  if (p == nullptr) return;
  auto* base = static_cast<unsigned char*>(p) - kPrefix;
  Scan(std::string_view(static_cast<const char*>(p), *reinterpret_cast<std::size_t*>(base)));
  own_free = true;
  std::free(base);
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

// The blocks libcurl took through the allocator below: none means it is not in place.
std::atomic<long> curl_blocks{0};

void* CurlAllocate(std::size_t size) noexcept {
  curl_blocks.fetch_add(1, std::memory_order_relaxed);
  return Allocate(size);
}

// libcurl's allocator, so that the blocks libcurl frees are scanned too.
void* CurlRealloc(void* p, std::size_t size) noexcept {
  if (p == nullptr) return CurlAllocate(size);
  void* moved = CurlAllocate(size);
  if (moved == nullptr) return nullptr;
  const std::size_t old = *reinterpret_cast<std::size_t*>(static_cast<unsigned char*>(p) - kPrefix);
  std::memcpy(moved, p, std::min(old, size));
  Free(p);  // the old block is given back as it was, and scanned like any other
  return moved;
}
void* CurlCalloc(std::size_t count, std::size_t size) noexcept {
  if (size != 0 && count > static_cast<std::size_t>(-1) / size) return nullptr;
  void* p = CurlAllocate(count * size);
  if (p != nullptr) std::memset(p, 0, count * size);
  return p;
}
char* CurlStrdup(const char* text) noexcept {
  const std::size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(CurlAllocate(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

// Before main, so before the first curl_global_init (which then only counts). Had libcurl been
// set up before, this too would only count and leave its own allocator in place, and the scans
// would miss every block libcurl frees: a handle made and freed here proves the allocator is in
// place.
[[maybe_unused]] const bool curl_hooked = [] {
  if (curl_global_init_mem(CURL_GLOBAL_DEFAULT, &CurlAllocate, &Free, &CurlRealloc, &CurlStrdup,
                           &CurlCalloc) != CURLE_OK) {
    std::fputs("libcurl's allocator could not be replaced\n", stderr);
    std::abort();
  }
  const long before = curl_blocks.load();
  curl_easy_cleanup(curl_easy_init());
  if (curl_blocks.load() == before) {
    std::fputs(
        "libcurl's allocator is not the scan's: libcurl was set up before it, so the "
        "blocks libcurl frees would not be scanned\n",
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
