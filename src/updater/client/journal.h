// The update transaction's journal ("journal.json"): the planned swaps, written before any old
// file is touched and read back by the next run's recovery.
//
// Written by a general JSON writer (no blanks, fields in a fixed order); read back strictly:
// any standard escape is accepted, but a journal that the launcher could not have written is
// refused with a problem sentence, so recovery never acts on a foreign or torn file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kova::updater {

struct JournalOp {
  std::string kind;  // "replace" or "remove"
  std::string path;  // client path, "/"-separated
  std::string tier;  // "protect", "art" or "player"
  std::string staged;      // operation number of the new content; empty for "remove"
  std::string backup;      // operation number of the moved-aside old file
  std::string new_sha256;  // empty for "remove"
  bool existed = false;    // "replace": a file stood at the path when the journal was written

  bool operator==(const JournalOp&) const = default;
};

struct Journal {
  std::string previous;
  std::string target;
  std::vector<JournalOp> ops;

  bool operator==(const Journal&) const = default;
};

// A journal, or why it was refused.
using JournalRead = std::variant<Journal, std::string>;

class JournalFormat {
 public:
  JournalFormat() = delete;

  static constexpr std::size_t kMaxBytes = 67108864;

  static std::string Write(const Journal& journal);
  // Parses and checks the bytes of a journal (the size cap is the reader's job).
  static JournalRead Parse(std::string_view bytes);
  // 1 to 20 characters, each 0 to 9.
  static bool IsSimpleName(std::string_view name);
};

}  // namespace kova::updater
