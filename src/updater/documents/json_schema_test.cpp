/*
 * Checks the Keys messages in both styles on small parsed documents. Also checks that the caller's
 * error function decides which exception is thrown, and tests the hex predicates on case, length
 * and non-hex characters.
 */
#include "updater/documents/json_schema.h"

#include <gtest/gtest.h>

#include "testkit/release/refusal.h"
#include "updater/documents/canonical_json.h"
#include "updater/documents/updater_errors.h"

namespace kova::updater {
namespace {

// Required keys are given as kind then a, so the sorted exact message reads "a, kind"; opt may be
// present or absent.
std::string KeysRefusal(std::string_view doc, KeyCheck check) {
  return testkit::RefusalOf([&] {
    Schema::Keys(CanonicalJson::Parse(doc, "doc"), "thing", {"kind", "a"}, {"opt"}, Schema::Refuse,
                 check);
  });
}

TEST(SchemaTest, KeysReportsByStyle) {
  struct Case {
    const char* doc;
    const char* exact;
    const char* named;
  };
  const Case cases[] = {
      {"{\"a\":1,\"kind\":2}\n", "accepted", "accepted"},
      {"{\"a\":1,\"kind\":2,\"opt\":3}\n", "accepted", "accepted"},
      {"{\"a\":1}\n", "thing must have exactly the keys a, kind", "thing lacks kind"},
      {"{\"a\":1,\"kind\":2,\"x\":3}\n", "thing must have exactly the keys a, kind",
       "thing has unknown key x"},
      {"[]\n", "thing is not an object", "thing is not an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    EXPECT_EQ(KeysRefusal(c.doc, KeyCheck::kExact), c.exact);
    EXPECT_EQ(KeysRefusal(c.doc, KeyCheck::kNamed), c.named);
  }
}

TEST(SchemaTest, ErrorFunctionChoosesTheException) {
  auto prefixed = [](const std::string& m) { throw ManifestRefusedException("pointer: " + m); };
  try {
    // An Integer node fails the object test before any key is examined.
    Schema::Keys(JsonValue::Integer(1), "top", {"a"}, {}, prefixed, KeyCheck::kNamed);
    FAIL();
  } catch (const ManifestRefusedException& e) {
    EXPECT_EQ(e.Message(), "pointer: top is not an object");
  }
}

TEST(SchemaTest, HexChecks) {
  EXPECT_TRUE(Schema::IsHex("0af9", 4));
  // Uppercase hex is refused, and a three-character text fails the length of 4 before its
  // characters are checked.
  EXPECT_FALSE(Schema::IsHex("0aF9", 4));
  EXPECT_FALSE(Schema::IsHex("0af", 4));
  EXPECT_FALSE(Schema::IsHex("0afg", 4));
  EXPECT_TRUE(Schema::IsHex64(JsonValue::String(std::u16string(64, u'e'))));
  EXPECT_FALSE(Schema::IsHex64(JsonValue::String(std::u16string(63, u'e'))));
  EXPECT_FALSE(Schema::IsHex64(JsonValue::Integer(1)));
}

}  // namespace
}  // namespace kova::updater
