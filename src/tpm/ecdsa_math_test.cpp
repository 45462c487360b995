/*
 * Runs EcdsaMath::Verify against fixed signatures on P-256, P-384 and P-521, each stored with its
 * group order. It then alters one field at a time to check that changed digests, out-of-range r or
 * s, foreign or malformed points and unknown curves are refused. Longer digests and leading zero
 * bytes must still verify as ECDSA prescribes.
 */
#include "tpm/ecdsa_math.h"

#include <gtest/gtest.h>

#include "tpm/tpm_constants.h"

namespace kova::tpm {
namespace {

Bytes FromHex(std::string_view hex) {
  Bytes out;
  // Reads two hex digits at a time; a trailing odd digit is ignored, and invalid digits make
  // std::stoi throw.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

struct Vector {
  const char* name;
  std::uint16_t curve;
  // n is the group order, used only to build the boundary cases r = n and s = n.
  Bytes x, y, digest, r, s, n;
};

// Quotes signed by a software TPM (its own ECDSA), with the group orders of FIPS 186-4.
const std::vector<Vector>& Vectors() {
  static const std::vector<Vector> vectors = {
      {"P-256/SHA-256", TPM_ECC_NIST_P256,
       FromHex("514b987709618dbb177d17b0bc2b16f8b4fa345b8ce41ec339fd0544e98b476c"),
       FromHex("caf08885b6aed25e5fd924baadcd1789d41878d69afd22b5be7dca98e15af2c2"),
       FromHex("bbfb0e1f9b96499476ed71a09d05454f25ccfd728f06e2b3918107cdeb712cba"),
       FromHex("05f1d4569c068c2e68990e6cb0ed599516f9f06ad6a5f2763f97a2cb531332c2"),
       FromHex("66ded7e2a23b18160428bb0a33c79751bbb8358b7f06bd89a356e2eb682fe0af"),
       FromHex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551")},
      {"P-384/SHA-384", TPM_ECC_NIST_P384,
       FromHex(
           "0ecdeee1f17f954a5c2af75108171811ce56e38d6c5a46b97fb1788b003d129966819a20cd2d90afae8d"
           "f3d164d7e87f"),
       FromHex(
           "e1d3f970c791524670d8c57611a0abf6f4951097cebc6fd8bc7233f51eb774d7e63eb9f820c92507eb3f"
           "a49a58c9aa20"),
       FromHex(
           "c8dd27352c98bd2af75bcd1f433ef66188635e7ea2cc3d1d559fd38ac6e9cfc9b57a7dabac9f23bb9767"
           "a51d397bdb82"),
       FromHex(
           "4b84344bf257b59e099d19c4e1c725e0d0395a6da3daf616758132298d626ad4597b3d07f90c109266df"
           "a7bf19e59c55"),
       FromHex(
           "69fe7cfea8b7f4abd8d220e61c6b10ac4353d6c548cc039022a39aee83ed5d3cb9ca81eaade78969686b"
           "c4e6667bf1f5"),
       FromHex(
           "ffffffffffffffffffffffffffffffffffffffffffffffffc7634d81f4372ddf581a0db248b0a77aecec"
           "196accc52973")},
      {"P-521/SHA-512", TPM_ECC_NIST_P521,
       FromHex(
           "00d1374e0dcfde3fef481d4ba1e291e76b251acbc1ab964320c9d754bcb2d2dbcea61f737a915a306351"
           "0086f1d5c95b054dd63840ca7f674b863f661cd3c5501a42"),
       FromHex(
           "0122bdad22d96daf06cb1a25a03c9c3daabd556911125664effb43b0d39a6a35d183d011b750688a5452"
           "0c269dd4ee7330e7cd2a7d2e11150e5f53ab2140b0c41a76"),
       FromHex(
           "fdf9dbbb06ae9548946077067d607269b2fa88e3aaac2c0b13aca52bd38b085c44ff19726e1b520f25c4"
           "ae893156a2fe1d47c1bd60c3994029a257d57f2fafe2"),
       FromHex(
           "01c31612e5e71befcdcf97e116fcbc193193637bbba6bd9aec231fdc827657606d9c698ac08e3b79498a"
           "f9c4136f54a2007dd0eb0bcafe49d35e70f1a98d6bde488e"),
       FromHex(
           "00b87153046fd00be22b1e01c391d70d211ce15deb9ae3d3e2ff6509831ee11ebd41ce2b3c7943be8a75"
           "e83b3806e57b9477b2f3914f6fe34520047a86c9c9efbb67"),
       FromHex(
           "01fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffa51868783bf2f966b7f"
           "cc0148f709a5d03bb5c9b8899c47aebb6fb71e91386409")},
  };
  return vectors;
}

bool Verify(const Vector& v) { return EcdsaMath::Verify(v.curve, v.x, v.y, v.digest, v.r, v.s); }

TEST(EcdsaMathTest, AcceptsGoodSignaturesOnEachCurve) {
  for (const Vector& v : Vectors()) {
    SCOPED_TRACE(v.name);
    EXPECT_TRUE(Verify(v));
    Vector changed = v;
    // Flipping the lowest bit of the digest must break verification.
    changed.digest.back() ^= 1;
    EXPECT_FALSE(Verify(changed));
  }
}

TEST(EcdsaMathTest, LongerDigestsAreCutToTheirLeftmostBits) {
  Vector p256 = Vectors()[0];
  // 16 extra bytes make 48 bytes; only the leftmost 256 bits count on P-256, so the appended bytes
  // do not matter.
  p256.digest.insert(p256.digest.end(), 16, 0xEE);  // a SHA-384-sized digest on P-256
  EXPECT_TRUE(Verify(p256));
  Vector p521 = Vectors()[2];
  // P-521's order has more than 512 bits, so no digest bits are dropped and the flip changes the
  // result.
  p521.digest.back() ^= 1;  // 512 bits on P-521 are used whole: the last bit counts
  EXPECT_FALSE(Verify(p521));
}

TEST(EcdsaMathTest, RefusesOutOfRangeValuesAndForeignPoints) {
  const Vector& base = Vectors()[0];
  // Copies the P-256 vector, applies one change and verifies, so each case isolates a single
  // field.
  auto with = [&](auto change) {
    Vector v = base;
    change(v);
    return Verify(v);
  };
  const Bytes zero(32, 0),
      p = FromHex("ffffffff00000001000000000000000000000000ffffffffffffffffffffffff");
  EXPECT_FALSE(with([&](Vector& v) { v.r = zero; }));
  EXPECT_FALSE(with([&](Vector& v) { v.s = zero; }));
  EXPECT_FALSE(with([&](Vector& v) { v.r = {}; }));
  // r equal to n lies just outside 1..n-1.
  EXPECT_FALSE(with([&](Vector& v) { v.r = v.n; }));
  EXPECT_FALSE(with([&](Vector& v) { v.s = v.n; }));
  EXPECT_FALSE(with([&](Vector& v) { v.y.back() ^= 1; }));  // off the curve
  // A coordinate of p or more is refused by the key import.
  EXPECT_FALSE(with([&](Vector& v) { v.x = p; }));
  // A nonzero leading byte makes x 33 significant bytes, which cannot be padded to 32.
  EXPECT_FALSE(with([&](Vector& v) { v.x.insert(v.x.begin(), 1); }));
  EXPECT_FALSE(with([&](Vector& v) { v.curve = 0x0010; }));  // BN P-256: no parameters here
  // A P-256 point read as a point on P-384 must be refused.
  EXPECT_FALSE(with([&](Vector& v) { v.curve = TPM_ECC_NIST_P384; }));
  // Leading zero bytes do not change the numbers.
  EXPECT_TRUE(with([&](Vector& v) { v.r.insert(v.r.begin(), 3, 0); }));
}

}  // namespace
}  // namespace kova::tpm
