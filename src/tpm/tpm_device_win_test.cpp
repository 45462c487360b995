#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <windows.h>

#include "testkit/net/test_ca.h"
#include "testkit/platform/under_wine.h"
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

TEST(TpmDeviceWinTest, WithoutATpmTheRegistrationRunReportsNoTpm) {
  if (!testkit::UnderWine()) GTEST_SKIP() << "needs a PC without a TPM; Wine has none";
  EXPECT_THROW(TbsDevice::Open(), TpmUnavailableException);
  EXPECT_EQ(TpmRegistration::RunElevated(true, GateConnection{"https://localhost:1"}, 2,
                                         TpmRegistration::kHandle, &TpmRegistration::OpenChip),
            3);
}

TEST(TpmDeviceWinTest, WithoutATpmTheChipSeesNoTpm) {
  if (!testkit::UnderWine()) GTEST_SKIP() << "needs a PC without a TPM; Wine has none";
  WindowsTpmChip chip;
  ChipView view = chip.Probe();
  EXPECT_EQ(view.State(), ChipState::kNoTpm);
  EXPECT_NE(view.Detail(), "");
  EXPECT_FALSE(view.AkPublic());
  EXPECT_EQ(view.AkId(), "");
  EXPECT_THROW(chip.Quote(Bytes{1}, Bytes(32, 0)), TpmUnavailableException);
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
