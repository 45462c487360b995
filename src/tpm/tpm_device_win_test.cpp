#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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
