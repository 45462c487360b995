/*
 * Runs MakeCredential's output through the software TPM's own credential activation. The RSA AK
 * the credential was made for gets it back byte for byte. An ECC AK under the same EK makes the
 * activation throw. The test also checks that Sha256Name matches the name file read from the TPM's
 * folder.
 */
#include "testkit/tpm/make_credential.h"

#include <gtest/gtest.h>

#include "testkit/tpm/software_tpm.h"
#include "testkit/tpm/tpm_tools.h"
#include "tpm/tpm_public.h"

namespace kova::testkit {
namespace {

TEST(MakeCredentialTest, TheSoftwareTpmReleasesTheCredentialOnlyToTheNamedAk) {
  KOVA_REQUIRE_SOFTWARE_TPM();
  SoftwareTpm tpm;
  ToolKey ek = CreateEk(tpm);
  ToolKey ak = CreateAk(tpm, ek, "rsa", "sha256", "rsassa");
  ToolKey other = CreateAk(tpm, ek, "ecc", "sha256", "ecdsa");
  EXPECT_EQ(Sha256Name(ak.public_area), tpm.ReadFile("ak-rsa-sha256-rsassa.name"));

  tpm::Tpm2Public ek_public = tpm::Tpm2Public::Parse(ek.public_area);
  const Bytes credential{'g', 'a', 't', 'e', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  MadeCredential made =
      MakeCredential(ek_public.modulus, ek_public.exponent, Sha256Name(ak.public_area), credential);
  EXPECT_EQ(ActivateCredential(tpm, ak, ek, made.credential, made.secret), credential);
  EXPECT_THROW(ActivateCredential(tpm, other, ek, made.credential, made.secret),
               std::runtime_error);
}

}  // namespace
}  // namespace kova::testkit
