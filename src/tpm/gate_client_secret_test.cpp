// The activated secret must leave no copy behind in freed memory: this test executable's
// operator delete looks for the secret, raw and as base64 text, in every block freed while the
// registration runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string_view>

#include "base/crypto/base64.h"
#include "tpm/gate_client.h"

namespace kova::tpm {
namespace {

constexpr std::array<std::uint8_t, 33> kSecret = {
    0x5A, 0xC3, 0x17, 0x88, 0x21, 0xF0, 0x3B, 0x9E, 0x64, 0x0D, 0xB2,
    0x4F, 0x7A, 0xE1, 0x36, 0x95, 0xC8, 0x02, 0x5F, 0xAB, 0x70, 0x1C,
    0xD9, 0x43, 0x8E, 0x26, 0xF7, 0x61, 0x0A, 0xBD, 0x34, 0x99, 0xE5};

// The block size is kept in front of every block, so that unsized deletes can scan too.
constexpr std::size_t kPrefix = 16;

struct Scan {
  std::atomic<bool> armed{false};
  std::atomic<int> hits{0};
  char text[Base64Length(kSecret.size())] = {};
};
Scan scan;

bool Holds(std::string_view block, std::string_view needle) {
  return std::search(block.begin(), block.end(), needle.begin(), needle.end()) != block.end();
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
  if (scan.armed) {
    const std::string_view block(static_cast<const char*>(p),
                                 *reinterpret_cast<std::size_t*>(base));
    const std::string_view raw(reinterpret_cast<const char*>(kSecret.data()), kSecret.size());
    if (Holds(block, raw) || Holds(block, {scan.text, sizeof scan.text})) ++scan.hits;
  }
  std::free(base);
}

void* AllocateOrThrow(std::size_t size) {
  void* p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace
}  // namespace kova::tpm

void* operator new(std::size_t size) { return kova::tpm::AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return kova::tpm::AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return kova::tpm::Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return kova::tpm::Allocate(size);
}
void operator delete(void* p) noexcept { kova::tpm::Free(p); }
void operator delete[](void* p) noexcept { kova::tpm::Free(p); }
void operator delete(void* p, std::size_t) noexcept { kova::tpm::Free(p); }
void operator delete[](void* p, std::size_t) noexcept { kova::tpm::Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { kova::tpm::Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { kova::tpm::Free(p); }

namespace kova::tpm {
namespace {

class Attestor : public ITpmAttestor {
 public:
  Bytes EkCert() const override { return {0xEC}; }
  std::vector<Bytes> EkChain() const override { return {}; }
  AttestationParameters CreateAttestationKey() override { return {{0xA1, 0xA2}, {}, {}, {}}; }
  SecretBytes ActivateCredential(ByteSpan, ByteSpan) override { return SecretBytes(kSecret); }
};

// Checks the activation body where it lies, keeping no copy of it.
class Transport : public IGateTransport {
 public:
  explicit Transport(std::string expected_body) : expected_(std::move(expected_body)) {}
  GateResponse PostAsync(std::string_view route, ByteSpan body, CancelToken) override {
    if (route == "/v1/device/register") return Answer(kRegistered);
    body_matched_ =
        std::string_view(reinterpret_cast<const char*>(body.data()), body.size()) == expected_;
    return Answer(R"({"ak":")" + AkIdOf(Bytes{0xA1, 0xA2}) + "\"}");
  }
  bool BodyMatched() const { return body_matched_; }

 private:
  static constexpr std::string_view kRegistered =
      R"({"id":"dev-1","credential":"AAIBAg==","secret":"AAEF","expires_in":60})";
  static GateResponse Answer(std::string_view body) {
    return {Bytes(body.begin(), body.end()), 200};
  }
  std::string expected_;
  bool body_matched_ = false;
};

TEST(GateClientSecretTest, NoCopyOfTheActivatedSecretIsFreedUnwiped) {
  EncodeBase64To(kSecret, scan.text);
  Transport transport(R"({"id":"dev-1","secret":")" + std::string(scan.text, sizeof scan.text) +
                      "\"}");
  Attestor tpm;
  GateClient client(transport, tpm);
  scan.hits = 0;
  scan.armed = true;
  client.RegisterAsync(7, {});
  scan.armed = false;
  EXPECT_TRUE(transport.BodyMatched());
  EXPECT_EQ(scan.hits, 0);
}

}  // namespace
}  // namespace kova::tpm
