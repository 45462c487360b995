/*
 * Writes and strictly reads the update journal. Parse runs over the bytes twice. A SAX pass
 * (StrictSax) first refuses duplicate keys and deep nesting. A DOM parse then feeds Read, which
 * checks the document's shape and tests each operation with Plausible. Failures travel inside Read
 * as thrown Refused values, and Parse turns each one, or any JSON library exception, into the
 * problem string of a JournalRead. Write emits a compact document with fields in a fixed order,
 * which Read accepts back.
 */
#include "updater/client/journal.h"

#include <nlohmann/json.hpp>

#include <set>

#include "updater/documents/manifest.h"

namespace kova::updater {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Objects and arrays both count toward the depth: 64 levels pass and the 65th is refused.
constexpr std::size_t kMaxDepth = 64;

// A first pass that refuses what the DOM parser would silently accept: a key twice in one object
// (the last would win) and nesting deep enough to be an attack rather than a journal.
class StrictSax : public nlohmann::json_sax<Json> {
 public:
  std::string problem;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  // Arrays push an empty key set too, so the end callbacks can always pop exactly one set.
  bool start_object(std::size_t) override {
    keys_.emplace_back();
    return Deeper();
  }
  bool key(string_t& name) override {
    // Keys are tracked per object, so the same key in two sibling objects is fine. insert reports
    // false only for a repeat within one object.
    if (keys_.back().insert(name).second) return true;
    problem = "the key \"" + name + "\" appears twice in one object";
    return false;
  }
  bool end_object() override {
    keys_.pop_back();
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    keys_.emplace_back();
    return Deeper();
  }
  bool end_array() override {
    keys_.pop_back();
    --depth_;
    return true;
  }
  // Returning false stops the parse and makes sax_parse return false, with the library's message
  // kept as the problem.
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& error) override {
    problem = error.what();
    return false;
  }

 private:
  bool Deeper() {
    if (++depth_ <= kMaxDepth) return true;
    problem = "nested deeper than " + std::to_string(kMaxDepth) + " levels";
    return false;
  }
  std::vector<std::set<std::string>> keys_;
  std::size_t depth_ = 0;
};

// Thrown by Read and its helpers and caught only in Parse, so a refusal never escapes as an
// exception.
struct Refused {
  std::string problem;
};

// A string field: none when absent or null; a value of another type is refused.
std::optional<std::string> StringField(const Json& object, const char* name) {
  const auto it = object.find(name);
  // An absent field and a null one are treated alike. The caller decides whether the field is
  // required.
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw Refused{std::string("\"") + name + "\" is not a string"};
  return it->get<std::string>();
}

bool IsLowerHex64(std::string_view text) {
  // Exactly 64 digits from 0-9 and a-f; upper-case hex is refused.
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Whether the launcher could have recorded the operation.
bool Plausible(const JournalOp& op) {
  // The path must pass the manifest's path check, and the recorded tier must be the name of the
  // tier the manifest assigns to that path.
  if (KovaManifest::PathProblem(op.path)) return false;
  const auto tier = KovaManifest::TierOf(op.path);
  if (!tier || KovaManifest::TierName(*tier) != op.tier) return false;
  if (!JournalFormat::IsSimpleName(op.backup)) return false;
  if (op.kind == "replace") {
    return JournalFormat::IsSimpleName(op.staged) && IsLowerHex64(op.new_sha256);
  }
  // Any kind other than "replace" or "remove" is refused, and so is a removal in the "player"
  // tier.
  return op.kind == "remove" && op.tier != "player";
}

Journal Read(const Json& doc) {
  const Refused missing{"fields missing"};
  // A null document counts as "fields missing", while any other non-object is "not a JSON object".
  if (!doc.is_object()) throw doc.is_null() ? missing : Refused{"not a JSON object"};
  auto previous = StringField(doc, "Previous");
  auto target = StringField(doc, "Target");
  const auto ops = doc.find("Ops");
  // "Previous" and "Target" must be strings and "Ops" must be present and non-null. An empty Ops
  // array is accepted.
  if (!previous || !target || ops == doc.end() || ops->is_null()) throw missing;
  if (!ops->is_array()) throw Refused{"\"Ops\" is not an array"};
  Journal journal{std::move(*previous), std::move(*target), {}};
  for (const Json& item : *ops) {
    if (!item.is_object()) throw Refused{"an operation it could not have recorded: (no path)"};
    JournalOp op;
    const auto path = StringField(item, "Path");
    // Missing fields default to empty and Plausible refuses those that matter. For example, a
    // missing Kind is neither "replace" nor "remove", so the operation is refused.
    op.path = path.value_or("");
    op.kind = StringField(item, "Kind").value_or("");
    op.tier = StringField(item, "Tier").value_or("");
    op.staged = StringField(item, "Staged").value_or("");
    op.backup = StringField(item, "Backup").value_or("");
    op.new_sha256 = StringField(item, "NewSha256").value_or("");
    // "Existed" is optional and defaults to false, but a value that is not a boolean is refused.
    if (const auto existed = item.find("Existed"); existed != item.end() && !existed->is_null()) {
      if (!existed->is_boolean()) throw Refused{"\"Existed\" is not true or false"};
      op.existed = existed->get<bool>();
    }
    // A missing Path is refused with "(no path)", even if the other fields were plausible.
    if (!path || !Plausible(op)) {
      throw Refused{"an operation it could not have recorded: " + (path ? *path : "(no path)")};
    }
    journal.ops.push_back(std::move(op));
  }
  return journal;
}

}  // namespace

std::string JournalFormat::Write(const Journal& journal) {
  // ordered_json keeps insertion order, so every operation's seven fields come out in this order,
  // empty ones included.
  OrderedJson ops = OrderedJson::array();
  for (const JournalOp& op : journal.ops) {
    OrderedJson item = OrderedJson::object();
    item["Kind"] = op.kind;
    item["Path"] = op.path;
    item["Tier"] = op.tier;
    item["Staged"] = op.staged;
    item["Backup"] = op.backup;
    item["NewSha256"] = op.new_sha256;
    item["Existed"] = op.existed;
    ops.push_back(std::move(item));
  }
  OrderedJson doc = OrderedJson::object();
  doc["Previous"] = journal.previous;
  doc["Target"] = journal.target;
  doc["Ops"] = std::move(ops);
  // dump() without an indent gives compact output with no blanks.
  return doc.dump();
}

JournalRead JournalFormat::Parse(std::string_view bytes) {
  StrictSax sax;
  // The strict pass must come first, because the DOM parser would silently keep the last of two
  // duplicate keys.
  if (!Json::sax_parse(bytes, &sax)) return sax.problem;
  try {
    return Read(Json::parse(bytes));
  } catch (const Refused& refused) {
    return refused.problem;
  } catch (const Json::exception& error) {
    // Covers errors from Json::parse and from get<> inside Read.
    return std::string(error.what());
  }
}

bool JournalFormat::IsSimpleName(std::string_view name) {
  // Up to 20 decimal digits. An empty name, a sign or any other character is refused.
  return !name.empty() && name.size() <= 20 &&
         name.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace kova::updater
