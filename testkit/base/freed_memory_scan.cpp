#include "testkit/base/freed_memory_scan.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string_view>

namespace kova::testkit {
namespace {

// The block size is kept in front of every block, so that unsized deletes can scan too.
constexpr std::size_t kPrefix = 16;

// Per thread: only the flow under test is scanned, not a test server's threads in the same
// process (which see the secret legitimately), and a scan never races its own end.
thread_local const std::vector<std::string>* scanned_for = nullptr;
thread_local int hits = 0;

bool Holds(std::string_view block, std::string_view needle) {
  return !needle.empty() &&
         std::search(block.begin(), block.end(), needle.begin(), needle.end()) != block.end();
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
  if (const std::vector<std::string>* needles = scanned_for) {
    const std::string_view block(static_cast<const char*>(p),
                                 *reinterpret_cast<std::size_t*>(base));
    for (const std::string& needle : *needles) {
      if (Holds(block, needle)) {
        ++hits;
        break;
      }
    }
  }
  std::free(base);
}

void* AllocateOrThrow(std::size_t size) {
  void* p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

FreedMemoryScan::FreedMemoryScan(std::vector<std::string> needles) : needles_(std::move(needles)) {}

void FreedMemoryScan::Start() {
  hits = 0;
  scanned_for = &needles_;
  running_ = true;
}

FreedMemoryScan::~FreedMemoryScan() { Stop(); }

int FreedMemoryScan::Stop() {
  if (running_) {
    scanned_for = nullptr;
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
