/*
 * Holds the lock-rule files that lie directly in each root folder of the client, proves them
 * against a release manifest, and scans the roots for new files and junk. Hold lists each root
 * without following links and keeps the files the lock rule names. It sorts all candidates by
 * UTF-16 ordinal path and opens each one for reading with read sharing, up to kMaxHeld; every root
 * or file it cannot take adds one to failed_. Verify runs on a lock set after Hold: it refuses any
 * failure, matches each held path by its ASCII-folded form against LockedEntries, checks size and
 * SHA-256 through the held handle, and then requires every listed entry to be held. Unexpected and
 * DllOnly list the roots afresh and hold nothing.
 */
#include "game/held_files.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include "base/crypto/crypto.h"
#include "base/errors.h"
#include "base/path_text.h"
#include "updater/documents/lock_rule.h"

namespace kova::game {
namespace {

using updater::LockRule;

// The failures that count as "could not be read or listed"; anything else is a fault and goes on.
template <typename Work>
std::optional<std::string> CatchFileFailure(Work&& work) {
  // Only these two exception types turn into a returned description; any other exception leaves
  // through the caller.
  try {
    work();
  } catch (const IOException& e) {
    return DescribeException(e);
  } catch (const UnauthorizedAccessException& e) {
    return DescribeException(e);
  }
  return std::nullopt;
}

// Callers treat an empty info as a root to skip with no entries and no failure, so a missing
// folder is only noticed later by Verify.
struct Root {
  std::string_view name;
  std::filesystem::path folder;
  std::optional<files::EntryInfo> info;
};

Root RootOf(const std::filesystem::path& client_folder, std::string_view name) {
  Root root{name, client_folder / PathFromUtf8(name), std::nullopt};
  root.info = files::StatNoFollow(root.folder);
  return root;
}

bool IsLink(const files::EntryInfo& info) { return info.type == files::EntryType::kLink; }

std::vector<files::DirEntry> ListSorted(const std::filesystem::path& folder) {
  std::vector<files::DirEntry> entries = files::ListDirectory(folder);
  // An ordinal UTF-16 order makes the listing order independent of the file system's own order.
  std::sort(entries.begin(), entries.end(), [](const files::DirEntry& a, const files::DirEntry& b) {
    return updater::Utf16Less(a.name, b.name);
  });
  return entries;
}

}  // namespace

int ReadShareLocks::Hold(const std::filesystem::path& client_folder) {
  std::vector<std::pair<std::string, std::filesystem::path>> candidates;
  for (std::string_view name : LockCheck::kRoots) {
    std::vector<files::DirEntry> entries;
    std::optional<Root> root;
    // If RootOf throws, root stays empty; the failure test below short-circuits before root is
    // dereferenced.
    const auto failure = CatchFileFailure([&] {
      root = RootOf(client_folder, name);
      if (root->info && !IsLink(*root->info)) entries = ListSorted(root->folder);
    });
    // A root that failed or is itself a link counts as one failure, and none of its files are
    // looked at.
    if (failure || (root->info && IsLink(*root->info))) {
      ++failed_;
      continue;
    }
    for (const files::DirEntry& entry : entries) {
      // Subfolders and links inside a root are never held and never counted as failures.
      if (entry.info.type == files::EntryType::kDirectory || IsLink(entry.info)) continue;
      std::string path = std::string(name) + "/" + entry.name;
      if (!LockRule::IsLocked(path)) continue;
      candidates.emplace_back(std::move(path), root->folder / PathFromUtf8(entry.name));
    }
  }
  // Sorting across both roots gives one ordinal order, so "l2text/..." is opened before
  // "system/...".
  std::sort(candidates.begin(), candidates.end(),
            [](const auto& a, const auto& b) { return updater::Utf16Less(a.first, b.first); });
  for (auto& [path, full] : candidates) {
    // Once kMaxHeld handles are open, each remaining candidate counts as a failure; for example,
    // 1025 candidates give 1024 held and failed_ 1.
    if (static_cast<int>(held_.size()) >= kMaxHeld) {
      ++failed_;
      continue;
    }
    files::File stream;
    // With only read sharing, Windows refuses this open when another handle already has write
    // access, and the file then counts as failed.
    const auto failure = CatchFileFailure([&stream, &full = full] {
      stream = files::File::Open(full, files::Access::kRead, files::Disposition::kOpenExisting,
                                 files::Share::kRead);
    });
    if (failure) {
      ++failed_;
      continue;
    }
    held_.push_back(HeldFile{std::move(path), std::move(stream)});
  }
  return static_cast<int>(held_.size());
}

// Returns the number just closed, so a second call returns 0; failed_ is left as it is.
int ReadShareLocks::Release() {
  const int closed = static_cast<int>(held_.size());
  for (HeldFile& file : held_) file.stream.Close();
  held_.clear();
  return closed;
}

std::vector<std::pair<std::string, updater::FileEntry>> LockCheck::LockedEntries(
    const updater::Manifest& manifest) {
  std::vector<std::pair<std::string, updater::FileEntry>> entries;
  std::map<std::string, std::size_t> index;
  for (const updater::FileEntry& entry : manifest.Files()) {
    if (!LockRule::IsLocked(entry.path)) continue;
    std::string key = LockRule::AsciiFold(entry.path);
    // index maps a folded path to its slot, so a later duplicate overwrites that slot and keeps
    // the first position; "system/L2.exe" then "system/l2.exe" leave one entry, at index 0,
    // holding the second.
    const auto [at, added] = index.emplace(key, entries.size());
    if (added) {
      entries.emplace_back(std::move(key), entry);
    } else {
      entries[at->second].second = entry;
    }
  }
  return entries;
}

bool LockCheck::Verify(ILockSet& locks, const updater::Manifest& manifest, std::string& problem) {
  problem.clear();
  // Any failure refuses the set before any content is read.
  if (locks.Failed() > 0) {
    problem =
        std::to_string(locks.Failed()) + " file(s) or folder(s) of the lock set could not be held";
    return false;
  }
  const auto expected = LockedEntries(manifest);
  std::map<std::string, const updater::FileEntry*> by_key;
  // by_key points into expected, which stays alive for the whole call.
  for (const auto& [key, entry] : expected) by_key.emplace(key, &entry);
  std::map<std::string, bool> seen;
  for (HeldFile& held : locks.Held()) {
    const std::string key = LockRule::AsciiFold(held.path);
    const auto found = by_key.find(key);
    if (found == by_key.end()) {
      problem = held.path + " is held but the release does not list it";
      return false;
    }
    // Two held names that fold to the same key would both match one entry; the later one in
    // ordinal order is refused.
    if (!seen.emplace(key, true).second) {
      problem = held.path + " is held twice (two names that differ only in case)";
      return false;
    }
    const updater::FileEntry& entry = *found->second;
    const auto failure = CatchFileFailure([&] {
      const std::uint64_t length = held.stream.Size();
      // Size is compared before hashing; a 12-byte file against a listed 11 bytes stops here.
      if (length != static_cast<std::uint64_t>(entry.size)) {
        problem = held.path + " is " + std::to_string(length) + " bytes, the release says " +
                  std::to_string(entry.size);
        // This return leaves only the lambda; the problem text is acted on after the failure check
        // below.
        return;
      }
      // Rewinding before the hash and after it means the handle is read from its start and is left
      // at its start for later readers.
      held.stream.Seek(0);
      Sha256Hasher hasher;
      std::array<std::byte, 64 * 1024> buffer;
      for (;;) {
        const std::size_t got = held.stream.Read(buffer);
        if (got == 0) break;
        hasher.Update(std::string_view(reinterpret_cast<const char*>(buffer.data()), got));
      }
      held.stream.Seek(0);
      // The lowercase hex digest is compared as text with entry.sha256.
      if (LowerHex(hasher.Finish()) != entry.sha256) {
        problem = held.path + " does not match the release's hash";
      }
    });
    if (failure) {
      // A read failure replaces any text the lambda may already have set.
      problem = held.path + " could not be read through its handle: " + *failure;
      return false;
    }
    if (!problem.empty()) return false;
  }
  // Every listed entry must have been seen; a missing root's files end up here.
  for (const auto& [key, entry] : expected) {
    if (!seen.contains(key)) {
      problem = entry.path + " is listed but was not held";
      return false;
    }
  }
  return true;
}

// Returns the first problem found, in kRoots order and then in sorted entry order; unlike Hold, it
// reports link entries instead of skipping them.
std::string LockCheck::Unexpected(const std::filesystem::path& client_folder,
                                  const updater::OrdinalSet& folded_paths) {
  for (std::string_view name : kRoots) {
    const std::string root_text(name);
    std::optional<Root> root;
    std::vector<files::DirEntry> entries;
    bool linked = false;
    const auto failure = CatchFileFailure([&] {
      root = RootOf(client_folder, name);
      linked = root->info && IsLink(*root->info);
      if (root->info && !linked) entries = ListSorted(root->folder);
    });
    if (failure) return root_text + "/ could not be listed: " + *failure;
    if (linked) return root_text + "/ is a link";
    for (const files::DirEntry& entry : entries) {
      const std::string path = root_text + "/" + entry.name;
      if (IsLink(entry.info)) return path + " is a link";
      // Files the lock rule does not name, such as logs or player files, may appear freely.
      if (entry.info.type == files::EntryType::kDirectory || !LockRule::IsLocked(path)) continue;
      if (!folded_paths.contains(LockRule::AsciiFold(path))) {
        return path + " appeared and is not one of the release's files";
      }
    }
  }
  return "";
}

// The listing is left unsorted because only a count is needed; a root that fails or is a link adds
// nothing.
int LockCheck::DllOnly(const std::filesystem::path& client_folder) {
  int count = 0;
  for (std::string_view name : kRoots) {
    std::optional<Root> root;
    std::vector<files::DirEntry> entries;
    // A root that cannot be read or listed ends its own count where it stands.
    CatchFileFailure([&] {
      root = RootOf(client_folder, name);
      if (root->info && !IsLink(*root->info)) entries = files::ListDirectory(root->folder);
    });
    for (const files::DirEntry& entry : entries) {
      if (entry.info.type == files::EntryType::kDirectory || IsLink(entry.info)) continue;
      const std::string folded = LockRule::AsciiFold(entry.name);
      // The folded name is used only to exclude logs; IsJunk receives the name as found on disk.
      if (!folded.ends_with(".log") && updater::KovaManifest::IsJunk(entry.name)) ++count;
    }
  }
  return count;
}

}  // namespace kova::game
