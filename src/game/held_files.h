// The release's own files held open while the game runs, and the checks on them.
//
//   ReadShareLocks locks;
//   locks.Hold(client_folder);
//   std::string problem;
//   if (!LockCheck::Verify(locks, manifest, problem)) ...   // refuse the start
//
// Files are held with read sharing only: on Windows nobody can write, rename or delete them
// while they are held. POSIX has no mandatory sharing: there the held descriptors keep the very
// files that were proven (a replaced or deleted name leaves them as they were) and nothing more.
#pragma once

#include <array>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/files.h"
#include "updater/documents/manifest.h"
#include "updater/documents/ordinal.h"

namespace kova::game {

struct HeldFile {
  std::string path;    // the root, "/" and the name as found on disk
  files::File stream;  // open for reading, sharing reading only
};

class ILockSet {
 public:
  // Destruction releases.
  virtual ~ILockSet() = default;
  // Holds the lock-rule files of the client folder; the number now held.
  virtual int Hold(const std::filesystem::path& client_folder) = 0;
  // Closes every held file; the number closed (0 the second time). Failed keeps its value.
  virtual int Release() = 0;
  // In the order of opening (ordinal order of their paths).
  virtual std::span<HeldFile> Held() = 0;
  // Files or roots that could not be held; it only grows.
  virtual int Failed() const = 0;
};

class ReadShareLocks final : public ILockSet {
 public:
  static constexpr int kMaxHeld = 1024;

  ReadShareLocks() = default;
  ~ReadShareLocks() override { Release(); }
  ReadShareLocks(const ReadShareLocks&) = delete;
  ReadShareLocks& operator=(const ReadShareLocks&) = delete;

  int Hold(const std::filesystem::path& client_folder) override;
  int Release() override;
  std::span<HeldFile> Held() override { return held_; }
  int Failed() const override { return failed_; }

 private:
  std::vector<HeldFile> held_;
  int failed_ = 0;
};

class LockCheck {
 public:
  LockCheck() = delete;

  // The two folders whose direct files the lock rule names, in this order.
  static constexpr std::array<std::string_view, 2> kRoots = {"system", "l2text"};

  // Every lock-rule file of the manifest by its ASCII-folded path, in the manifest's order; a
  // later entry with the same folded path replaces the earlier one in its place.
  static std::vector<std::pair<std::string, updater::FileEntry>> LockedEntries(
      const updater::Manifest& manifest);

  // Whether the held files are exactly the release's, each read in full through its handle.
  // `problem` is empty when true.
  static bool Verify(ILockSet& locks, const updater::Manifest& manifest, std::string& problem);

  // A lock-rule file of the roots whose folded path is not in `folded_paths`, or a link among
  // the roots' entries: its problem text; empty when there is none.
  static std::string Unexpected(const std::filesystem::path& client_folder,
                                const updater::OrdinalSet& folded_paths);

  // How many desktop-junk files (not logs) lie directly in the roots.
  static int DllOnly(const std::filesystem::path& client_folder);
};

}  // namespace kova::game
