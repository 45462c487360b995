/*
 * Runs registration end to end against a software TPM and a fake gate that trusts the software
 * TPM's EK issuer. SetUp starts both and points KOVA_TPM at the TPM, where the real OpenChip
 * passed in Run finds the chip; TearDown clears it again. Each test reads the outcome from the
 * exit code, the ids the gate recorded and the slot state at kHandle.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "testkit/net/test_ca.h"
#include "testkit/tpm/fake_gate.h"
#include "testkit/tpm/software_tpm.h"
#include "tpm/tpm_registration.h"

namespace kova::tpm {
namespace {

class RegistrationOnSoftwareTpmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KOVA_REQUIRE_SOFTWARE_TPM();
    tpm_.emplace();
    gate_.emplace(testkit::SoftwareTpm::IssuerCertificatePem());
    // The last argument is 1, so any value already in the process environment is replaced.
    setenv("KOVA_TPM", tpm_->DeviceSetting().c_str(), 1);
  }
  void TearDown() override { unsetenv("KOVA_TPM"); }

  int Run() {
    return TpmRegistration::RunElevated(true, GateConnection{gate_->BaseUrl(), gate_->CaFile()},
                                        TpmRegistration::kBuild, TpmRegistration::kHandle,
                                        &TpmRegistration::OpenChip);
  }

  // Both are optional so they start only after the software TPM check, and so a test can reset the
  // gate and build a new one.
  std::optional<testkit::SoftwareTpm> tpm_;
  std::optional<testkit::FakeGate> gate_;
};

TEST_F(RegistrationOnSoftwareTpmTest, RegistersAndKeepsTheAkAtTheHandle) {
  ASSERT_EQ(Run(), 0);
  ASSERT_EQ(gate_->Registered().size(), 1u);
  auto ak = PersistentAk::Open(TpmRegistration::kHandle);
  // kOurs is what a successful run must leave at the handle.
  ASSERT_EQ(ak->Slot(), AkSlot::kOurs);
  EXPECT_EQ(AkIdOf(ak->Public()), gate_->Registered()[0]);

  // A later run replaces the launcher's own key.
  ASSERT_EQ(Run(), 0);
  ASSERT_EQ(gate_->Registered().size(), 2u);
  EXPECT_EQ(AkIdOf(PersistentAk::Open(TpmRegistration::kHandle)->Public()), gate_->Registered()[1]);
}

TEST_F(RegistrationOnSoftwareTpmTest, TpmAndGateRefusalsGiveTheirCodes) {
  // Makes another primary key persistent at the handle the other test expects kHandle to be, as
  // another program would, and then flushes the transient contexts this leaves loaded.
  tpm_->Tool({"tpm2_createprimary", "-C", "o", "-c", "other.ctx"});
  tpm_->Tool({"tpm2_evictcontrol", "-C", "o", "-c", "other.ctx", "0x81010f1c"});
  tpm_->Tool({"tpm2_flushcontext", "-t"});
  EXPECT_EQ(Run(), 7);  // the gate registered it, the TPM would not keep it
  EXPECT_EQ(gate_->Registered().size(), 1u);

  gate_->Script("/v1/device/activate", testkit::FakeGate::Refusal(403, "activation-failed"));
  EXPECT_EQ(Run(), 29);
  // Once register is refused, the code comes from the register refusal.
  gate_->Script("/v1/device/register", testkit::FakeGate::Refusal(403, "virtual-tpm"));
  EXPECT_EQ(Run(), 20);

  unsetenv("KOVA_TPM");
  // A socket path that does not exist leaves OpenChip without a chip, which gives 3, no usable
  // TPM.
  setenv("KOVA_TPM", (tpm_->Dir() / "no-such-socket").c_str(), 1);
  EXPECT_EQ(Run(), 3);
}

TEST_F(RegistrationOnSoftwareTpmTest, TheGateRefusesAnEkFromAnotherIssuer) {
  gate_.reset();
  gate_.emplace(testkit::MakeTestCertificates().CaPem());
  // The EK certificate no longer chains to the CA this gate trusts, and after the refusal nothing
  // is kept at the handle.
  EXPECT_EQ(Run(), 21);
  EXPECT_EQ(PersistentAk::Open(TpmRegistration::kHandle)->Slot(), AkSlot::kEmpty);
}

}  // namespace
}  // namespace kova::tpm

#ifdef KOVA_LAUNCHER_PATH
#include "testkit/tpm/child_process.h"

namespace kova::tpm {
namespace {

// The launcher executable itself, started with "--register-tpm" against the software TPM.
TEST_F(RegistrationOnSoftwareTpmTest, TheLauncherRunEndsWithItsCode) {
  // Without an EK certificate nothing is sent to the gate.
  tpm_->Tool({"tpm2_nvundefine", "-C", "p", "0x01c00002"});
  testkit::ChildResult run = testkit::RunChild({KOVA_LAUNCHER_PATH, "--register-tpm"}, tpm_->Dir(),
                                               {"KOVA_TPM=" + tpm_->DeviceSetting()});
  EXPECT_EQ(run.exit_code, 10);
  // The run prints nothing on either stream.
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_EQ(PersistentAk::Open(TpmRegistration::kHandle)->Slot(), AkSlot::kEmpty);
}

}  // namespace
}  // namespace kova::tpm
#endif
