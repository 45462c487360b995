/*
 * Exercises DpapiProtector against the real DPAPI for the current user: a round trip across
 * instances and through UserPasswordProtector, failures for changed or cut data and for data
 * sealed with other entropy or with none, and the fixed description carried inside the sealed
 * data.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <dpapi.h>
#include <gtest/gtest.h>

#include <string>

#include "base/errors.h"
#include "gate/password_protector.h"

namespace kova::gate {
namespace {

std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The message of opening `sealed`, or "opened".
std::string OpenFailure(std::span<const std::uint8_t> sealed) {
  try {
    DpapiProtector().Unprotect(sealed);
  } catch (const IOException& e) {
    return e.Message();
  }
  return "opened";
}

// Checks only that the failure came from CryptUnprotectData with a non-empty, non-zero code; which
// code is left to Windows.
bool IsOpenFailureWithCode(const std::string& message) {
  const std::string prefix = "CryptUnprotectData failed: error ";
  return message.starts_with(prefix) && message.size() > prefix.size() &&
         message.substr(prefix.size()) != "0";
}

TEST(DpapiProtectorTest, SealedByOneInstanceOpensInAnother) {
  const std::vector<std::uint8_t> plain = Bytes("hunter2!");
  const std::vector<std::uint8_t> sealed = DpapiProtector().Protect(plain);
  EXPECT_EQ(std::search(sealed.begin(), sealed.end(), plain.begin(), plain.end()), sealed.end());
  EXPECT_EQ(DpapiProtector().Unprotect(sealed).view(), "hunter2!");
  // The folder argument is ignored, so an empty path still opens the data.
  EXPECT_EQ(UserPasswordProtector({})->Unprotect(sealed).view(), "hunter2!");
}

TEST(DpapiProtectorTest, DamagedDataOrAnotherEntropyDoesNotOpen) {
  const std::vector<std::uint8_t> sealed = DpapiProtector().Protect(Bytes("pw"));
  std::vector<std::uint8_t> damaged = sealed;
  // One bit flipped 5 bytes from the end; the next check cuts the data in half.
  damaged[damaged.size() - 5] ^= 0x01;
  EXPECT_PRED1(IsOpenFailureWithCode, OpenFailure(damaged));
  EXPECT_PRED1(IsOpenFailureWithCode, OpenFailure(std::span(sealed).first(sealed.size() / 2)));

  // Sealed for this user by another program (another entropy, or none).
  for (const char* entropy_text : {"another program's entropy", ""}) {
    std::string entropy_bytes = entropy_text;
    DATA_BLOB input{2, const_cast<BYTE*>(reinterpret_cast<const BYTE*>("pw"))};
    DATA_BLOB entropy{static_cast<DWORD>(entropy_bytes.size()),
                      reinterpret_cast<BYTE*>(entropy_bytes.data())};
    DATA_BLOB output{};
    // An empty entropy string passes null, sealing with no entropy at all, which is tested apart
    // from wrong entropy.
    ASSERT_TRUE(CryptProtectData(&input, L"other", entropy_bytes.empty() ? nullptr : &entropy,
                                 nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output));
    const std::vector<std::uint8_t> foreign(output.pbData, output.pbData + output.cbData);
    // The system allocated this output; it is freed once copied.
    LocalFree(output.pbData);
    EXPECT_PRED1(IsOpenFailureWithCode, OpenFailure(foreign)) << entropy_text;
  }
}

TEST(DpapiProtectorTest, SealsTheDescriptionWithTheData) {
  const std::vector<std::uint8_t> sealed = DpapiProtector().Protect(Bytes("pw"));
  DATA_BLOB input{static_cast<DWORD>(sealed.size()), const_cast<BYTE*>(sealed.data())};
  DATA_BLOB entropy{static_cast<DWORD>(kSealingEntropy.size()),
                    reinterpret_cast<BYTE*>(const_cast<char*>(kSealingEntropy.data()))};
  DATA_BLOB output{};
  LPWSTR description = nullptr;
  // Opens with the raw API to ask for the description that Protect stored alongside the data.
  ASSERT_TRUE(CryptUnprotectData(&input, &description, &entropy, nullptr, nullptr,
                                 CRYPTPROTECT_UI_FORBIDDEN, &output));
  EXPECT_EQ(std::wstring(description), L"Kova.Launcher");
  // The output is the plain password, so it is zeroed before being freed.
  SecureZeroMemory(output.pbData, output.cbData);
  LocalFree(output.pbData);
  LocalFree(description);
}

}  // namespace
}  // namespace kova::gate
