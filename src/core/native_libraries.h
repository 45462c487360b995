// The UI module that the launcher executable carries (packed with zstd, with the SHA-256 and size
// of its bytes as the build measured them): written to a folder named after its SHA-256 under
// the per-user folder, proven against that digest, kept open so that nothing replaces it, and
// loaded from that exact file. It is unpacked only when its file must be written. Older digest
// folders are pruned.
//
//   std::string refusal = NativeLibraries::Install(per_user_folder, log);
//   if (refusal.empty()) entry = NativeLibraries::Symbol("KovaUi", KOVA_UI_ENTRY_NAME);
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/launcher_log.h"

namespace kova::core {

class NativeLibraries {
 public:
  using Path = std::filesystem::path;

  // Carried resources are named "<prefix><name><suffix>".
  static constexpr std::string_view kPrefix = "kova.native.";
  static constexpr std::string_view kSuffix = ".dll";
  static constexpr std::int64_t kStaleTempTicks = 10LL * 60 * 10'000'000;  // 10 minutes

  // Digest folder names, compared ignoring ASCII case.
  struct NoCaseLess {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  using DigestSet = std::set<std::string, NoCaseLess>;

  // Called by the code that the build generates for each carried module, before main, with the
  // packed bytes and the module's own SHA-256 (lower-case hex) and size. `begin` is null where
  // the packed bytes are a resource of the executable (Windows).
  static void Carry(const char* name, const unsigned char* begin, const unsigned char* end,
                    const char* digest, std::uint64_t size);

  // Restricts DLL loading to the system folder (no-op where the platform has no such search).
  static void SystemDllsOnly() noexcept;

  // Writes, proves and loads every carried module. The empty text on success, otherwise the
  // refusal (one line). Never throws for file-system or loading failures.
  static std::string Install(const Path& per_user_folder, LauncherLog& log);
  // The same, calling `before_load` with each proven file's path just before it is loaded.
  static std::string Install(const Path& per_user_folder, LauncherLog& log,
                             const std::function<void(const Path&)>& before_load);

  // The carried names, sorted ordinally.
  static std::vector<std::string> Embedded();
  // The module's bytes, unpacked; IOException "the resource for <name> is missing" when there
  // are none, "the resource for <name> does not unpack: <why>" when they are damaged.
  static std::string Resource(std::string_view name);
  // The module's SHA-256 as the build recorded it; IOException as Resource when not carried.
  static std::string Digest(std::string_view name);
  // "<name>.dll" on Windows, "<name>.so" elsewhere.
  static std::string FileName(std::string_view name);

  // The open, proven file; one retry 200 ms after an input/output failure.
  static files::File Materialize(const Path& target, std::string_view bytes,
                                 const std::string& digest);
  static files::File MaterializeOnce(const Path& target, std::string_view bytes,
                                     const std::string& digest);
  // The file, open and shared only for reading, when its SHA-256 is `digest`; none when it
  // differs or the file or its folder is missing.
  static std::optional<files::File> OpenVerified(const Path& path, const std::string& digest);
  static void Prune(const Path& native_folder, const DigestSet& keep, LauncherLog& log);
  static void Prune(const Path& native_folder, const DigestSet& keep, LauncherLog& log,
                    std::int64_t now_ticks);
  // Deletes "*.tmp" files older than 10 minutes; `now_ticks` as files::EntryInfo counts them.
  static void DropStaleTemps(const Path& folder, std::int64_t now_ticks);
  static std::int64_t NowTicks();

  // Whether what loads is a sealed in-memory copy of the carried bytes, proven itself, rather
  // than the proven file (which Windows holds against writers).
#ifdef _WIN32
  static constexpr bool kLoadsACopy = false;
#else
  static constexpr bool kLoadsACopy = true;
#endif

  // The loaded module of that name, or null.
  static void* Resolve(std::string_view name);
  // An exported symbol of a loaded module, or null.
  static void* Symbol(std::string_view name, const char* symbol);

 private:
  struct Loaded {
    void* handle = nullptr;
    std::string error;  // when the handle is null
  };
  // Loads the proven module: the open `proven` file itself where it is held against writers
  // (Windows), else a sealed in-memory copy of `bytes`, which loads only when the sealed copy's
  // SHA-256 is `digest`.
  static Loaded LoadProven(const Path& target, const files::File& proven, std::string_view bytes,
                           const std::string& digest);
  static void* PlatformSymbol(void* handle, const char* symbol);
  // Bytes that are resources of the executable; none where there are no such resources.
  static std::optional<std::string_view> ResourceBytes(std::string_view name);
};

}  // namespace kova::core
