/*
 * Keeps one process-wide gate shared by HeldLookups and the getaddrinfo replacement below. The
 * constructor arms it and Release disarms it. A held lookup counts itself in `blocked` while it
 * waits for the gate to be disarmed, and Blocked and WaitForBlocked read that count under the same
 * mutex. One condition variable carries wake-ups in both directions.
 */
#include <dlfcn.h>
#include <netdb.h>
#include <strings.h>

#include <condition_variable>
#include <mutex>

#include "testkit/net/held_lookup.h"

namespace kova::testkit {
namespace {

struct LookupGate {
  std::mutex mu;
  std::condition_variable cv;
  bool armed = false;
  std::size_t blocked = 0;
};

LookupGate& Gate() {
  static LookupGate* gate = new LookupGate;  // outlives static destruction: lookups may linger
  return *gate;
}

using GetAddrInfoFn = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

}  // namespace

HeldLookups::HeldLookups() {
  std::lock_guard lock(Gate().mu);
  Gate().armed = true;
}

HeldLookups::~HeldLookups() { Release(); }

std::size_t HeldLookups::Blocked() const {
  std::lock_guard lock(Gate().mu);
  return Gate().blocked;
}

void HeldLookups::WaitForBlocked(std::size_t count) const {
  std::unique_lock lock(Gate().mu);
  // Woken by the notify a lookup sends right after incrementing `blocked`; the predicate covers
  // spurious wakes.
  Gate().cv.wait(lock, [&] { return Gate().blocked >= count; });
}

void HeldLookups::Release() {
  {
    std::lock_guard lock(Gate().mu);
    // Disarming under the lock lets every waiting lookup return, and any later lookup passes its
    // wait at once.
    Gate().armed = false;
  }
  Gate().cv.notify_all();
}

}  // namespace kova::testkit

// Replaces the C library's lookup for the whole test executable (libcurl's resolver threads
// included); the real one is found behind it.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
  using kova::testkit::Gate;
  // The lookup notifies once so WaitForBlocked wakes. After Release it decrements and notifies
  // again, so Blocked falls back to zero before the lookup fails.
  if (node != nullptr && strcasecmp(node, kova::testkit::HeldLookups::kHost) == 0) {
    std::unique_lock lock(Gate().mu);
    ++Gate().blocked;
    Gate().cv.notify_all();
    Gate().cv.wait(lock, [] { return !Gate().armed; });
    --Gate().blocked;
    Gate().cv.notify_all();
    return EAI_NONAME;
  }
  // Resolved once through RTLD_NEXT, which gives the next definition in symbol search order: the C
  // library's.
  static const auto real =
      reinterpret_cast<kova::testkit::GetAddrInfoFn>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return real(node, service, hints, result);
}
