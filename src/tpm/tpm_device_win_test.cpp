#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>

#include "testkit/net/test_ca.h"
#include "testkit/platform/run_child_win.h"
#include "testkit/platform/under_wine.h"
#include "testkit/updater/test_folder.h"
#include "tpm/ek_certificate.h"
#include "tpm/tbs_device.h"
#include "tpm/tpm_chip.h"
#include "tpm/tpm_errors.h"
#include "tpm/tpm_registration.h"

namespace kova::tpm {
namespace {

using namespace std::chrono_literals;

constexpr const wchar_t* kStore =
    L"SYSTEM\\CurrentControlSet\\Services\\TPM\\WMI\\Endorsement\\EKCertStore\\Certificates";

// A device that is never asked anything: the registry store does not use the TPM.
class NoDevice : public ITpmDevice {
 public:
  Bytes Submit(ByteSpan) override { throw InvalidOperationException("not expected"); }
};

Bytes Der(X509* cert) {
  Bytes der(static_cast<std::size_t>(i2d_X509(cert, nullptr)));
  unsigned char* p = der.data();
  i2d_X509(cert, &p);
  return der;
}

constexpr const char* kNoTpmText =
    "could not open a TPM context (is there a TPM, and is it enabled in firmware?)";
constexpr const char* kNoTbsText = "this Windows has no TPM Base Services (tbs.dll)";

// The failure that opening TPM Base Services ends with, or none.
std::optional<TpmUnavailableException> OpenFailure() {
  try {
    TbsDevice::Open();
  } catch (const TpmUnavailableException& e) {
    return e;
  }
  return std::nullopt;
}

TEST(TpmDeviceWinTest, WithoutATpmTheRegistrationRunReportsNoTpm) {
  if (!testkit::UnderWine()) GTEST_SKIP() << "needs a PC without a TPM; Wine has none";
  if (std::getenv("KOVA_TEST_WITHOUT_TBS") != nullptr) GTEST_SKIP() << "run without tbs.dll";
  // The transport's own answer travels with the failure.
  const std::optional<TpmUnavailableException> failure = OpenFailure();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->Message(), kNoTpmText);
  ASSERT_NE(failure->Inner(), nullptr);
  EXPECT_EQ(failure->Inner()->Message(), "Tbsi_Context_Create (0x8028400f)");
  EXPECT_EQ(failure->Inner()->Code(), 0x8028400Fu);
  EXPECT_EQ(TpmRegistration::RunElevated(true, GateConnection{"https://localhost:1"}, 2,
                                         TpmRegistration::kHandle, &TpmRegistration::OpenChip),
            3);
}

TEST(TpmDeviceWinTest, WithoutATpmTheChipSeesNoTpm) {
  if (!testkit::UnderWine()) GTEST_SKIP() << "needs a PC without a TPM; Wine has none";
  if (std::getenv("KOVA_TEST_WITHOUT_TBS") != nullptr) GTEST_SKIP() << "run without tbs.dll";
  WindowsTpmChip chip;
  ChipView view = chip.Probe(CancelToken::None());
  EXPECT_EQ(view.State(), ChipState::kNoTpm);
  EXPECT_EQ(view.Detail(), std::string(kNoTpmText) + ": Tbsi_Context_Create (0x8028400f)");
  EXPECT_FALSE(view.AkPublic());
  EXPECT_EQ(view.AkId(), "");
  EXPECT_THROW(chip.Quote(Bytes{1}, Bytes(32, 0), CancelToken::None()), TpmUnavailableException);
}

// A Windows without tbs.dll: this test executable, like the launcher, loads it only at its first
// use, so a copy of it that Wine is told to give no tbs.dll (its per-program override) shows what
// the launcher does there.
TEST(TpmDeviceWinTest, WithoutTbsDllThereIsNoTpm) {
  if (const char* marker = std::getenv("KOVA_TEST_WITHOUT_TBS")) {
    const std::optional<TpmUnavailableException> failure = OpenFailure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->Message(), kNoTbsText);
    EXPECT_EQ(failure->Inner(), nullptr);
    const ChipView view = WindowsTpmChip().Probe(CancelToken::None());
    EXPECT_EQ(view.State(), ChipState::kNoTpm);
    EXPECT_EQ(view.Detail(), kNoTbsText);
    EXPECT_EQ(TpmRegistration::RunElevated(true, GateConnection{"https://localhost:1"}, 2,
                                           TpmRegistration::kHandle, &TpmRegistration::OpenChip),
              3);
    // A call of tbs.dll that the device makes only to cancel lands on its stand-in too, not on
    // the loader's fault.
    EXPECT_EQ(TbsDevice::SystemCalls().cancel_commands(nullptr), 0xA0284001u);
    EXPECT_EQ(GetModuleHandleW(L"tbs.dll"), nullptr);
    if (!HasFailure()) std::ofstream(marker) << "ran";
    return;
  }
  if (!testkit::UnderWine()) GTEST_SKIP() << "switching a system DLL off needs Wine";
  updater::TestFolder folder;
  const std::wstring name = L"kova_tpm_tests_without_tbs.exe";
  const std::wstring key = L"Software\\Wine\\AppDefaults\\" + name + L"\\DllOverrides";
  HKEY overrides = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &overrides, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(overrides, L"tbs", 0, REG_SZ, reinterpret_cast<const BYTE*>(L""),
                 sizeof(wchar_t));  // switched off
  RegCloseKey(overrides);

  wchar_t self[MAX_PATH] = {};
  ASSERT_NE(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  const std::filesystem::path copy = folder.path() / name;
  std::filesystem::copy_file(self, copy);
  const std::filesystem::path marker = folder.path() / "ran";
  SetEnvironmentVariableW(L"KOVA_TEST_WITHOUT_TBS", marker.c_str());
  const std::uint32_t code =
      testkit::RunAndWait(copy, L"--gtest_filter=TpmDeviceWinTest.WithoutTbsDllThereIsNoTpm");
  SetEnvironmentVariableW(L"KOVA_TEST_WITHOUT_TBS", nullptr);
  RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(std::filesystem::exists(marker)) << "the run without tbs.dll did not pass";
}

// On a model: TPM Base Services over a TPM that has hung (Wine's tbs.dll has no TPM behind it,
// and the testkit's only carries commands to a software TPM that answers). Each command is held
// until the context's commands are cancelled after it came, and then fails as the service fails
// a cancelled command. The first `lost_cancels` cancels find nothing, as a cancel that comes just
// before the command reaches the service does.
class HungTbs {
 public:
  static constexpr std::uint32_t kCancelled = 0x8028400D;

  explicit HungTbs(std::size_t lost_cancels = 0) : lost_cancels_(lost_cancels) {}

  TbsDevice::TbsCalls Calls() {
    TbsDevice::TbsCalls calls;
    calls.context_create = [this](void** context) {
      std::lock_guard lock(mu_);
      ++contexts_;
      *context = this;
      return 0u;
    };
    calls.context_close = [](void*) { return 0u; };
    calls.submit_command = [this](void*, ByteSpan, std::uint8_t*, std::uint32_t* length) {
      std::unique_lock lock(mu_);
      const std::size_t cancels = cancels_;
      ++held_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return cancels_ != cancels || released_; });
      *length = 0;
      return kCancelled;
    };
    calls.cancel_commands = [this](void*) {
      std::lock_guard lock(mu_);
      if (lost_cancels_ > 0) {
        --lost_cancels_;
        return 0u;
      }
      ++cancels_;
      changed_.notify_all();
      return 0u;
    };
    return calls;
  }

  // False after a minute, which only a hang takes.
  [[nodiscard]] bool WaitForHeld(std::size_t count) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 1min, [&] { return held_ >= count; });
  }
  std::size_t Held() {
    std::lock_guard lock(mu_);
    return held_;
  }
  std::size_t Cancels() {
    std::lock_guard lock(mu_);
    return cancels_;
  }
  // The contexts opened so far.
  std::size_t Contexts() {
    std::lock_guard lock(mu_);
    return contexts_;
  }
  // Ends what it holds, as a failed test's way out.
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::size_t lost_cancels_;
  std::size_t held_ = 0;
  std::size_t cancels_ = 0;
  std::size_t contexts_ = 0;
  bool released_ = false;
};

// TPM2_GetRandom of 8 bytes.
const Bytes kGetRandom{0x80, 0x01, 0x00, 0x00, 0x00, 0x0c, 0x00, 0x00, 0x01, 0x7b, 0x00, 0x08};

// Waits a minute for `call` to end; a call still waiting then has no end: `tbs` lets it end, and
// the result is false.
template <typename T>
bool EndsWithin(std::future<T>& call, HungTbs& tbs) {
  const bool ended = call.wait_for(1min) == std::future_status::ready;
  if (!ended) tbs.Release();
  call.wait();
  return ended;
}

// On a model: a command TPM Base Services holds is cancelled when the device's limit (200 ms
// here) passes, or at once when the device is aborted from another thread (under the default limit
// of two minutes), and fails as a transport failure. A cancel that finds nothing is made again.
TEST(TbsDeviceModelTest, AHeldCommandIsCancelledAtTheLimitOrWhenAborted) {
  struct Case {
    const char* name;
    bool abort;
    std::size_t lost_cancels;
    const char* failure;
  };
  for (const Case& c : {
           Case{"at the limit", false, 0, "the TPM did not answer within 200 ms (0x8028400d)"},
           Case{"aborted", true, 0, "the TPM command was cancelled (0x8028400d)"},
           Case{"at the limit, its first cancel lost", false, 1,
                "the TPM did not answer within 200 ms (0x8028400d)"},
           Case{"aborted, its first cancel lost", true, 1,
                "the TPM command was cancelled (0x8028400d)"},
       }) {
    SCOPED_TRACE(c.name);
    HungTbs tbs(c.lost_cancels);
    std::unique_ptr<TbsDevice> device =
        TbsDevice::Open(c.abort ? TbsDevice::kAnswerWithin : 200ms, tbs.Calls());
    auto submitted = std::async(std::launch::async, [&] { return device->Submit(kGetRandom); });
    ASSERT_TRUE(tbs.WaitForHeld(1));
    if (c.abort) device->Abort();
    ASSERT_TRUE(EndsWithin(submitted, tbs)) << "the command waited a minute for an answer";
    try {
      submitted.get();
      FAIL() << "a cancelled command gave an answer";
    } catch (const TpmCommandException& e) {
      EXPECT_STREQ(e.what(), c.failure);
    }
    // At least one: a command whose thread the machine keeps waiting past the limit, or past the
    // cancel's next round before it stops the rounds, is cancelled more than once, which is fine.
    EXPECT_GE(tbs.Cancels(), 1u);
    if (c.abort) {
      // Every later command fails at once, without going to the service.
      EXPECT_THROW(device->Submit(kGetRandom), TpmCommandException);
      EXPECT_EQ(tbs.Held(), 1u);
    }
  }
}

// On a model: a kill during a hung attestation must not hold the launcher's exit. Going, the chip
// cancels the command its worker holds in TPM Base Services, and makes no call queued behind it:
// its caller, still waiting, is told the call was cancelled, and no context is opened for it.
TEST(TbsDeviceModelTest, GoingTheChipCancelsTheCommandItsWorkerHolds) {
  HungTbs tbs;
  std::mutex mu;
  std::condition_variable changed;
  std::size_t queued_calls = 0;
  auto chip = std::make_unique<WindowsTpmChip>(
      WindowsTpmChip::kAkHandle,
      [&] { return TbsDevice::Open(TbsDevice::kAnswerWithin, tbs.Calls()); },
      [&] {
        std::lock_guard lock(mu);
        ++queued_calls;
        changed.notify_all();
      });
  CancelSource cancel;
  auto held = std::async(std::launch::async, [&] { return chip->Probe(cancel.Token()); });
  ASSERT_TRUE(tbs.WaitForHeld(1));
  auto queued = std::async(std::launch::async, [&] { return chip->Probe(CancelToken::None()); });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(changed.wait_for(lock, 1min, [&] { return queued_calls == 2; }));
  }
  cancel.Cancel();
  EXPECT_THROW(held.get(), OperationCancelled);
  auto gone = std::async(std::launch::async, [&] { chip.reset(); });
  ASSERT_TRUE(EndsWithin(gone, tbs)) << "the chip waited for the TPM's answer";
  EXPECT_GE(tbs.Cancels(), 1u);
  ASSERT_TRUE(EndsWithin(queued, tbs));
  EXPECT_THROW(queued.get(), OperationCancelled);
  EXPECT_EQ(tbs.Contexts(), 1u);
}

TEST(TpmDeviceWinTest, ReadsTheRegistryEkStoreAndItsSubkeys) {
  HKEY store = nullptr, sub = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kStore, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &store,
                      nullptr) != ERROR_SUCCESS) {
    GTEST_SKIP() << "the machine's EK certificate store cannot be written here";
  }
  ASSERT_EQ(
      RegCreateKeyExW(store, L"kova-test", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
      ERROR_SUCCESS);
  testkit::TestCertificates certs = testkit::MakeTestCertificates();
  Bytes ec = Der(certs.ca_cert.get());
  // An RSA certificate as the store keeps it: behind a small header.
  testkit::PkeyPtr key(EVP_RSA_gen(2048));
  testkit::X509Ptr rsa(X509_new());
  X509_set_pubkey(rsa.get(), key.get());
  X509_gmtime_adj(X509_getm_notBefore(rsa.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(rsa.get()), 3600);
  X509_sign(rsa.get(), key.get(), EVP_sha256());
  Bytes rsa_der = Der(rsa.get());
  Bytes wrapped(12, 0x01);
  wrapped.insert(wrapped.end(), rsa_der.begin(), rsa_der.end());
  RegSetValueExW(store, L"ec", 0, REG_BINARY, ec.data(), static_cast<DWORD>(ec.size()));
  RegSetValueExW(sub, L"rsa", 0, REG_BINARY, wrapped.data(), static_cast<DWORD>(wrapped.size()));
  RegCloseKey(sub);

  NoDevice device;
  std::vector<Bytes> blobs = ek_sources::ReadEkCertBlobs(device);
  RegDeleteTreeW(store, L"kova-test");
  RegDeleteValueW(store, L"ec");
  RegCloseKey(store);

  EXPECT_EQ(blobs, (std::vector<Bytes>{ec, wrapped}));
  EXPECT_EQ(EkCertificate::PickEkCertificate(Bytes{}, blobs, [] { return std::nullopt; }), rsa_der);
  // A certificate whose issuer is nowhere to be found has no chain above it, and no failure.
  EXPECT_TRUE(ek_sources::PlatformChain(rsa_der, false).empty());
}

}  // namespace
}  // namespace kova::tpm
