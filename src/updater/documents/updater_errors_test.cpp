/*
 * Checks the composed messages of the named failures and that each subclass is caught by its
 * family. Checks that context keeps the family and the inner cause, that one refusing host turns
 * the whole failure into a refusal, and how the last causes are trimmed and counted.
 */
#include "updater/documents/updater_errors.h"

#include <gtest/gtest.h>

namespace kova::updater {
namespace {

// Folder and names go into the message exactly as given, the names in their order and case.
TEST(UpdaterErrorsTest, NamedSubclassesComposeTheirMessages) {
  FolderCollisionException collision("C:\\Games\\Kova", {"save", "Maps"});
  EXPECT_EQ(collision.Message(),
            "the game folder C:\\Games\\Kova already holds save, Maps, where the game's files go; "
            "nothing is downloaded into it");
  EXPECT_EQ(collision.Names(), (std::vector<std::string>{"save", "Maps"}));
  EXPECT_EQ(collision.Folder(), "C:\\Games\\Kova");
  EXPECT_EQ(collision.TypeName(), "FolderCollisionException");

  OtherLauncherException other("D:\\Game", "OtherLauncher.exe");
  EXPECT_EQ(other.Message(),
            "the game folder D:\\Game holds another launcher, OtherLauncher.exe; each launcher "
            "needs a folder of its own");
  EXPECT_EQ(other.Folder(), "D:\\Game");
  EXPECT_EQ(other.Launcher(), "OtherLauncher.exe");
  EXPECT_EQ(other.TypeName(), "OtherLauncherException");
}

// Each named subclass must be catchable as its family's base type, while TypeName still reports
// the subclass's own name.
TEST(UpdaterErrorsTest, SubclassesAreCaughtByTheirFamily) {
  EXPECT_THROW(throw ManifestRefusedException("m"), RefusedException);
  EXPECT_THROW(throw ClientFolderDeniedException("d"), UpdateFailedException);
  EXPECT_THROW(throw NotEnoughSpaceException("s"), UpdateFailedException);
  EXPECT_THROW(throw OtherLauncherException("f", "l"), UpdateFailedException);
  EXPECT_EQ(ManifestRefusedException("m").TypeName(), "ManifestRefusedException");
  EXPECT_EQ(HostUnreachableException("h").TypeName(), "HostUnreachableException");
}

// The first block shows "head" joined to the message with ": " and the original kept as Inner. The
// second shows a named subclass rewrapped as a plain UpdateFailedException. The last two lines
// show cancellation passing through untouched and a plain return value coming back unchanged.
TEST(UpdaterErrorsTest, ContextKeepsTheFamilyAndTheInnerCause) {
  try {
    WithContext("head", [] { throw ManifestRefusedException("format is not 1"); });
    FAIL();
  } catch (const ManifestRefusedException& e) {
    EXPECT_EQ(e.Message(), "head: format is not 1");
    ASSERT_TRUE(e.Inner());
    EXPECT_THROW(std::rethrow_exception(e.Inner()), ManifestRefusedException);
  }
  try {
    WithContext("launcher pointer", [] { throw OtherLauncherException("f", "l.exe"); });
    FAIL();
  } catch (const UpdateFailedException& e) {
    EXPECT_EQ(e.TypeName(), "UpdateFailedException");
    EXPECT_TRUE(std::string(e.Message()).starts_with("launcher pointer: the game folder f"));
  }
  EXPECT_THROW(WithContext("head", [] { throw OperationCancelled(); }), OperationCancelled);
  EXPECT_EQ(WithContext("head", [] { return 7; }), 7);
}

// The unreachable cause, added first, is missing from the result. Only the two refusals are
// joined, each as "<base url>: <message>", after the prefix.
TEST(UpdaterErrorsTest, OneRefusingHostMakesTheWholeFailureARefusal) {
  HostFailures failures;
  failures.AddUnreachable("https://a/head.json: connection refused");
  failures.AddRefusal("https://b/", RefusedException("head.sig: format is not 1"));
  failures.AddRefusal("https://c/", "bad status 404");
  try {
    failures.Throw("head: ");
    FAIL();
  } catch (const RefusedException& e) {
    EXPECT_EQ(e.Message(),
              "head: https://b/: head.sig: format is not 1; https://c/: bad status 404");
  }

  // With no refusals, the unreachable messages are joined unchanged and in order, here with no
  // prefix.
  HostFailures unreachable;
  unreachable.AddUnreachable("https://a/x: timed out");
  unreachable.AddUnreachable("https://b/x: no route");
  EXPECT_THROW(unreachable.Throw(), HostUnreachableException);
  try {
    unreachable.Throw();
  } catch (const HostUnreachableException& e) {
    EXPECT_EQ(e.Message(), "https://a/x: timed out; https://b/x: no route");
  }
}

// Five causes drop "a" and add the count, while four are kept whole with no count. Six causes with
// kLastFour keep "3" through "6" and report 6 attempts.
TEST(UpdaterErrorsTest, LastCausesKeepFourAndCountAttempts) {
  EXPECT_EQ(JoinLastCauses({"a", "b", "c", "d"}), "a; b; c; d");
  EXPECT_EQ(JoinLastCauses({"a", "b", "c", "d", "e"}), "b; c; d; e (5 attempts)");
  HostFailures f;
  for (const char* c : {"1", "2", "3", "4", "5", "6"}) f.AddUnreachable(c);
  try {
    f.Throw("chunks/x: ", HostFailures::Join::kLastFour);
  } catch (const HostUnreachableException& e) {
    EXPECT_EQ(e.Message(), "chunks/x: 3; 4; 5; 6 (6 attempts)");
  }
}

}  // namespace
}  // namespace kova::updater
