/*
 * Tests the POSIX key-file protector in temporary folders. Sealed data has the nonce, text and tag
 * size and hides the plain text, and the key file is a private 32-byte regular file that separate
 * instances share. Any damaged byte, short input or other key fails with one message. Each unsafe
 * key file is refused both when sealing and when opening, and opening without a key creates none.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>

#include "base/errors.h"
#include "base/path_text.h"
#include "gate/password_protector.h"
#include "testkit/platform/files_test_support.h"

namespace kova::gate {
namespace {

using files::test_support::MakeLink;
using files::test_support::TempFolder;
using files::test_support::WriteText;

std::vector<std::uint8_t> BytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// Returns the IOException's message, or "opened" when Unprotect succeeds, so a test can compare
// outcomes as strings; other exception types propagate.
std::string OpenFailure(IPasswordProtector& protector, std::span<const std::uint8_t> sealed) {
  try {
    protector.Unprotect(sealed);
  } catch (const IOException& e) {
    return e.Message();
  }
  return "opened";
}

TEST(KeyFileProtectorTest, SealsWithAPrivateKeyThatEveryInstanceShares) {
  TempFolder folder;
  const files::Path per_user = folder / "Launcher";
  KeyFileProtector first(per_user);
  const std::vector<std::uint8_t> plain = BytesOf("hunter2!");
  const std::vector<std::uint8_t> sealed = first.Protect(plain);
  // 12-byte nonce, 8 text bytes and 16-byte tag: 36 bytes.
  EXPECT_EQ(sealed.size(), 12 + plain.size() + 16);
  // The plain text must not appear as a run anywhere in the sealed bytes.
  EXPECT_EQ(std::search(sealed.begin(), sealed.end(), plain.begin(), plain.end()), sealed.end());
  // Another nonce each time.
  EXPECT_NE(first.Protect(plain), sealed);

  struct stat st;
  // lstat rather than stat, so a link at the key path would fail the S_ISREG check.
  ASSERT_EQ(::lstat((per_user / "accounts.key").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  // Only the key is left, so no temporary name outlived CreateKey.
  EXPECT_EQ(files::test_support::NamesIn(per_user), std::vector<std::string>{"accounts.key"});

  // A new instance reads the same key from disk and opens what the first sealed.
  KeyFileProtector second(per_user);
  EXPECT_EQ(second.Unprotect(sealed).view(), "hunter2!");
  // Empty plain text seals to 28 bytes and opens to zero bytes.
  EXPECT_EQ(second.Unprotect(second.Protect({})).size(), 0u);
}

TEST(KeyFileProtectorTest, DamagedDataOrAnotherKeyDoesNotOpen) {
  TempFolder folder;
  KeyFileProtector protector(folder.path());
  const std::vector<std::uint8_t> sealed = protector.Protect(BytesOf("pw"));
  // The text Unprotect builds with EBADMSG, shared by tag failures and input that is too short.
  const std::string failure = "EVP_DecryptFinal_ex failed: error 74";
  // Flipping the top bit of any byte, whether nonce, text or tag, must fail the tag check.
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    std::vector<std::uint8_t> damaged = sealed;
    damaged[i] ^= 0x80;
    EXPECT_EQ(OpenFailure(protector, damaged), failure) << "byte " << i;
  }
  // 27 bytes is below the 28-byte minimum, so this is rejected before any key is loaded.
  EXPECT_EQ(OpenFailure(protector, std::span(sealed).first(27)), failure);
  EXPECT_EQ(OpenFailure(protector, {}), failure);

  TempFolder elsewhere;
  // Protecting once gives this folder a key; without it, opening would fail as file-not-found
  // rather than on the tag.
  KeyFileProtector other_user(elsewhere.path());
  other_user.Protect(BytesOf("x"));
  EXPECT_EQ(OpenFailure(other_user, sealed), failure);
}

TEST(KeyFileProtectorTest, RefusesAKeyFileOthersCouldReadOrSwap) {
  TempFolder folder;
  const files::Path key = folder / "accounts.key";
  const std::vector<std::uint8_t> sealed = KeyFileProtector(folder.path()).Protect(BytesOf("pw"));
  // The good key is kept so each case can restore it; the 64-byte cap is above the 32 expected.
  const std::string good_key = files::ReadFileCapped(key, 64);
  TempFolder outside;
  // A private copy outside serves as the link target, so only the link itself is at fault.
  WriteText(outside / "key", good_key);
  ::chmod((outside / "key").c_str(), 0600);

  struct Case {
    const char* what;
    std::function<void()> make;
    const char* refusal;
  };
  const Case kCases[] = {
      {"group may read", [&] { ::chmod(key.c_str(), 0640); }, "is open to other users"},
      {"others may read", [&] { ::chmod(key.c_str(), 0604); }, "is open to other users"},
      {"group may write", [&] { ::chmod(key.c_str(), 0620); }, "is open to other users"},
      {"a link to a private key",
       [&] {
         files::RemoveFile(key);
         ASSERT_EQ(MakeLink(outside / "key", key, files::test_support::LinkKind::kFile), "");
       },
       "is not a regular file"},
      {"a folder",
       [&] {
         files::RemoveFile(key);
         files::CreateDirectory(key);
       },
       "is not a regular file"},
      {"a short key",
       [&] {
         WriteText(key, good_key.substr(0, 31));
         ::chmod(key.c_str(), 0600);
       },
       "does not hold a 256-bit key"},
      {"another user's key",
       [&] {
         // GTEST_SKIP returns only from this lambda; the IsSkipped check after make() ends the
         // test.
         if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
         ASSERT_EQ(::chown(key.c_str(), 65534, 65534), 0);
       },
       "belongs to another user"},
  };
  for (const Case& c : kCases) {
    // RemoveTree, because the folder case leaves a directory at the key path.
    files::RemoveTree(key);
    WriteText(key, good_key);
    ::chmod(key.c_str(), 0600);
    // Each case first proves the restored key opens the data, so the refusal comes from make()
    // alone.
    ASSERT_EQ(KeyFileProtector(folder.path()).Unprotect(sealed).view(), "pw") << c.what;
    c.make();
    if (IsSkipped()) return;
    // Sealing goes through LoadKey(true); the path is taken, so no new key is made and the same
    // refusal must follow.
    for (bool sealing : {false, true}) {
      KeyFileProtector protector(folder.path());
      try {
        if (sealing) {
          protector.Protect(BytesOf("pw"));
        } else {
          protector.Unprotect(sealed);
        }
        // Reached only when the key was accepted.
        ADD_FAILURE() << c.what << ": the key was used";
      } catch (const IOException& e) {
        EXPECT_EQ(e.Message(), "password key " + Utf8Of(key) + " " + c.refusal) << c.what;
      }
    }
  }
}

TEST(KeyFileProtectorTest, OpeningWithoutAKeyMakesNone) {
  TempFolder folder;
  const std::vector<std::uint8_t> sealed = KeyFileProtector(folder.path()).Protect(BytesOf("pw"));
  files::RemoveFile(folder / "accounts.key");
  // Opening without a key must fail as not found and must not create one.
  EXPECT_THROW(KeyFileProtector(folder.path()).Unprotect(sealed), FileNotFoundException);
  EXPECT_FALSE(files::Exists(folder / "accounts.key"));
}

}  // namespace
}  // namespace kova::gate
