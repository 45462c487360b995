/*
 * Tests key parsing, signature checks, key rings and trust roots against the testkit's fixed keys.
 * The refusal tables run each input through RefusalOf and compare the message text; "accepted"
 * marks the cases that must succeed. The other tests build real keys from the testkit PEM and
 * check lookups, sharing and the exact exception messages.
 */
#include "updater/documents/public_key.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "testkit/release/refusal.h"
#include "testkit/release/test_keys.h"
#include "updater/documents/updater_errors.h"

namespace kova::updater {
namespace {

using testkit::TestKey;

using testkit::RefusalOf;

// The parsed key is discarded; only the refusal message matters.
std::string PemRefusal(const std::string& pem) {
  return RefusalOf([&] { KovaPublicKey::FromPem(pem); });
}

std::string SpkiRefusal(const std::string& spki) {
  return RefusalOf([&] { KovaPublicKey::FromSpki(spki); });
}

// Replaces only the first occurrence; callers pick a `from` that occurs in s.
std::string Replace(std::string s, std::string_view from, std::string_view to) {
  s.replace(s.find(from), from.size(), to);
  return s;
}

// Each testkit key must parse to the same SPKI bytes and key id that the testkit reports.
TEST(KovaPublicKeyTest, ReadsThePemOfTheTestkitKeys) {
  for (const TestKey* key : {&TestKey::Release(), &TestKey::Status(), &TestKey::Untrusted()}) {
    KovaPublicKey k = KovaPublicKey::FromPem(key->Pem());
    EXPECT_EQ(k.KeyId(), key->KeyId());
    EXPECT_EQ(k.Spki(), key->Spki());
  }
}

TEST(KovaPublicKeyTest, PemTable) {
  const std::string pem = TestKey::Release().Pem();
  const std::string one = "not exactly one PEM PUBLIC KEY block";
  struct Case {
    std::string text;
    std::string message;
  };
  // The first case adds leading blanks, CRLF line ends, a vertical tab, U+001F and a space inside
  // the body, and a trailing C2 85. All of these count as blanks, so it must be accepted. "MFk"
  // leaves a body whose length is not a multiple of four, so it fails base64. "MFkx" decodes, but
  // the bytes no longer match the prefix.
  const Case cases[] = {
      {" \t\r\n" + Replace(Replace(pem, "\n", "\r\n"), "AE2W", "AE\x0b\x1f 2W") + "\xc2\x85\n",
       "accepted"},
      {pem + pem, one},
      {pem + "x", one},
      {"x" + pem, one},
      {Replace(pem, "-----END PUBLIC KEY-----", ""), one},
      {Replace(pem, "PUBLIC KEY", "EC PUBLIC KEY"), one},
      {Replace(pem, "MFkw", "MF*w"), one},
      {Replace(pem, "MFkw", "MF\xc3\xa9w"), one},
      {"-----BEGIN PUBLIC KEY-----\n\n-----END PUBLIC KEY-----\n", one},
      {Replace(pem, "MFkw", "MFk"), "public key PEM is not valid base64"},
      {Replace(pem, "MFkw", "MF=w"), "public key PEM is not valid base64"},
      {Replace(pem, "MFkw", "MFkx"), "not an uncompressed P-256 SubjectPublicKeyInfo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PemRefusal(c.text), c.message);
  }
  // Checks that the base64 refusal carries the decoder's FormatException as its inner exception.
  try {
    KovaPublicKey::FromPem(Replace(pem, "MFkw", "MFk"));
  } catch (const RefusedException& e) {
    EXPECT_THROW(std::rethrow_exception(e.Inner()), FormatException);
  }
}

TEST(KovaPublicKeyTest, SpkiTable) {
  const std::string spki = TestKey::Release().Spki();
  const std::string x = spki.substr(27, 32), y = spki.substr(59, 32);
  std::string y_plus_one = y;
  // Changing the last byte of y moves the point off the curve while keeping the length and prefix
  // valid.
  y_plus_one.back() = static_cast<char>(y_plus_one.back() + 1);
  // The same point on secp256k1's prefix, and in compressed form.
  const std::string k1_prefix(
      "\x30\x56\x30\x10\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x05\x2b\x81\x04\x00\x0a\x03\x42"
      "\x00\x04",
      24);
  // A 26-byte header plus 0x02 plus x gives 59 bytes, which fails the 91-byte length check before
  // any prefix check.
  const std::string compressed =
      std::string(
          "\x30\x39\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x08\x2a\x86\x48\xce"
          "\x3d\x03\x01\x07\x03\x22\x00",
          26) +
      "\x02" + x;
  const std::string not_p256 = "not an uncompressed P-256 SubjectPublicKeyInfo";
  const std::string off_curve = "public key point is not on P-256";
  struct Case {
    std::string spki;
    std::string message;
  };
  // The secp256k1 form is 24 + 64 = 88 bytes, so it too fails on length. An x of 32 bytes of 0xFF
  // fails the range check against p. The point (0, 0) fails the equation, because 0 ≠ b mod p.
  const Case cases[] = {
      {spki, "accepted"},
      {spki.substr(0, 90), not_p256},
      {spki + '\0', not_p256},
      {k1_prefix + x + y, not_p256},
      {compressed, not_p256},
      {spki.substr(0, 59) + y_plus_one, off_curve},
      {spki.substr(0, 27) + std::string(32, '\xff') + y, off_curve},
      {spki.substr(0, 27) + std::string(64, '\0'), off_curve},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SpkiRefusal(c.spki), c.message);
  }
}

// Covers changed data, signatures one byte short or long, all-zero and all-0xFF signatures, and
// another key's signature; all must return false and none may throw.
TEST(KovaPublicKeyTest, VerifiesOnlyTheSignedDataAndNeverThrows) {
  KovaPublicKey key = KovaPublicKey::FromSpki(TestKey::Release().Spki());
  const std::string sig = TestKey::Release().Sign("data");
  EXPECT_TRUE(key.Verify("data", sig));
  EXPECT_FALSE(key.Verify("datA", sig));
  EXPECT_FALSE(key.Verify("data", sig.substr(0, 63)));
  EXPECT_FALSE(key.Verify("data", sig + '\0'));
  EXPECT_FALSE(key.Verify("data", std::string(64, '\0')));
  EXPECT_FALSE(key.Verify("data", std::string(64, '\xff')));
  EXPECT_FALSE(key.Verify("data", TestKey::Status().Sign("data")));
}

TEST(KeyRingTest, KeysByIdAndSharing) {
  KovaPublicKey release = KovaPublicKey::FromPem(TestKey::Release().Pem());
  KovaPublicKey status = KovaPublicKey::FromPem(TestKey::Status().Pem());
  // The same key given twice collapses to a single entry.
  KeyRing ring({release, release});
  EXPECT_EQ(ring.Keys().size(), 1u);
  EXPECT_NE(ring.Find(release.KeyId()), nullptr);
  EXPECT_EQ(ring.Find(status.KeyId()), nullptr);
  EXPECT_TRUE(ring.SharesKeyWith(KeyRing({status, release})));
  EXPECT_FALSE(ring.SharesKeyWith(KeyRing({status})));
  // FAIL() is reached only if constructing an empty ring does not throw.
  try {
    KeyRing empty({});
    FAIL();
  } catch (const RefusedException& e) {
    EXPECT_EQ(e.Message(), "no trusted key given");
  }
}

// A key in both rings must throw ArgumentException with the exact message.
TEST(TrustRootsTest, OneKeyInBothRingsIsAConfigurationError) {
  KovaPublicKey release = KovaPublicKey::FromPem(TestKey::Release().Pem());
  KovaPublicKey status = KovaPublicKey::FromPem(TestKey::Status().Pem());
  TrustRoots roots(KeyRing({release}), KeyRing({status}));
  EXPECT_NE(roots.ReleaseKeys().Find(release.KeyId()), nullptr);
  EXPECT_NE(roots.StatusKeys().Find(status.KeyId()), nullptr);
  try {
    TrustRoots shared(KeyRing({release}), KeyRing({status, release}));
    FAIL();
  } catch (const ArgumentException& e) {
    EXPECT_EQ(e.Message(),
              "a key is both a release and a status key; the status key must never control code "
              "(\xc2\xa7"
              "3.3)");
  }
}

}  // namespace
}  // namespace kova::updater
