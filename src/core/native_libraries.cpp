#include "core/native_libraries.h"

#include <openssl/rand.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "base/crypto/crypto.h"
#include "base/errors.h"
#include "base/path_text.h"

namespace kova::core {
namespace {

// A null begin means the packed bytes are fetched through ResourceBytes; size is the unpacked
// length and sets the exact buffer for decompression.
struct CarriedBytes {
  const unsigned char* begin;
  const unsigned char* end;
  std::string digest;
  std::uint64_t size;
};

std::map<std::string, CarriedBytes>& Carried() {
  // A function-local static is built on first use, so Carry calls made before main find the map
  // ready.
  static std::map<std::string, CarriedBytes> carried;
  return carried;
}

// Module handles by name, and the proven files, for the life of the process.
std::map<std::string, void*, std::less<>>& LoadedModules() {
  // Allocated and never deleted, so no destructor runs at exit while loaded modules still depend
  // on the open files.
  static auto* loaded = new std::map<std::string, void*, std::less<>>();
  return *loaded;
}
std::vector<files::File>& ProvenFiles() {
  static auto* proven = new std::vector<files::File>();
  return *proven;
}

// Eight random bytes give sixteen hex characters; when the generator fails the call throws instead
// of using a name others could predict.
std::string RandomHex16() {
  std::array<unsigned char, 8> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw IOException("no random bytes for a temporary file name");
  }
  return LowerHex(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
}

// Only these three kinds count as "file or folder absent"; OpenVerified maps them to none so the
// file gets written, and any other failure propagates.
bool Missing(const IOException& e) {
  return e.Kind() == IoError::kNotFound || e.Kind() == IoError::kPathNotFound ||
         e.Kind() == IoError::kNotADirectory;
}

// ASCII letters only; every other byte compares as it is.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool NativeLibraries::NoCaseLess::operator()(const std::string& a, const std::string& b) const {
  // For example, a keep entry of 64 'A's matches a folder named with 64 'a's, so a digest in
  // either case keeps its folder.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return Lower(x) < Lower(y); });
}

void NativeLibraries::Carry(const char* name, const unsigned char* begin, const unsigned char* end,
                            const char* digest, std::uint64_t size) {
  // A later Carry for the same name replaces the earlier entry; the digest text is copied, but
  // begin and end are kept as pointers, so the packed bytes must live for the whole process.
  Carried()[name] = CarriedBytes{begin, end, digest, size};
}

std::vector<std::string> NativeLibraries::Embedded() {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : Carried()) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

std::string NativeLibraries::Digest(std::string_view name) {
  const auto it = Carried().find(std::string(name));
  if (it == Carried().end()) {
    throw IOException("the resource for " + std::string(name) + " is missing");
  }
  return it->second.digest;
}

std::string NativeLibraries::Resource(std::string_view name) {
  const auto it = Carried().find(std::string(name));
  std::optional<std::string_view> packed;
  if (it != Carried().end()) {
    if (it->second.begin != nullptr) {
      packed = std::string_view(reinterpret_cast<const char*>(it->second.begin),
                                static_cast<std::size_t>(it->second.end - it->second.begin));
    } else {
      // For example, the name "KovaUi" asks for the resource "kova.native.KovaUi.dll".
      packed = ResourceBytes(std::string(kPrefix) + std::string(name) + std::string(kSuffix));
    }
  }
  if (!packed) throw IOException("the resource for " + std::string(name) + " is missing");
  const auto fail = [&](const std::string& why) {
    return IOException("the resource for " + std::string(name) + " does not unpack: " + why);
  };
  // The buffer is exactly the recorded size, so a frame that unpacks to more fails inside
  // ZSTD_decompress, and one that unpacks to less is caught below (recorded 1000, got 990 gives
  // "it holds 990 bytes").
  std::string bytes(static_cast<std::size_t>(it->second.size), '\0');
  const std::size_t got =
      ZSTD_decompress(bytes.data(), bytes.size(), packed->data(), packed->size());
  if (ZSTD_isError(got)) throw fail(ZSTD_getErrorName(got));
  if (got != bytes.size()) throw fail("it holds " + std::to_string(got) + " bytes");
  return bytes;
}

std::optional<files::File> NativeLibraries::OpenVerified(const Path& path,
                                                         const std::string& digest) {
  files::File file;
  try {
    file = files::File::Open(path, files::Access::kRead, files::Disposition::kOpenExisting,
                             files::Share::kRead);
  } catch (const IOException& e) {
    // A missing file or folder means "write it"; other failures, such as denied access, reach the
    // caller.
    if (Missing(e)) return std::nullopt;
    throw;
  }
  Sha256Hasher hasher;
  std::array<std::byte, 65536> buffer;
  // Hashes in 64 KiB chunks until a read returns zero, so the whole file is covered; an empty file
  // proves only against the digest of no bytes.
  for (;;) {
    const std::size_t got = file.Read(buffer);
    if (got == 0) break;
    hasher.Update(std::string_view(reinterpret_cast<const char*>(buffer.data()), got));
  }
  const Sha256Digest sum = hasher.Finish();
  // Exact string comparison, so the expected digest must be lower-case hex to match.
  if (LowerHex(std::span<const std::uint8_t>(sum.data(), sum.size())) != digest) {
    return std::nullopt;
  }
  // The handle that was hashed is the one returned, so the caller keeps the very file that proved.
  return file;
}

files::File NativeLibraries::MaterializeOnce(const Path& target, std::string_view bytes,
                                             const std::string& digest) {
  if (auto proven = OpenVerified(target, digest)) return std::move(*proven);
  const Path folder = target.parent_path();
  files::CreateDirectories(folder);
  if (files::Exists(target)) {
    // Another launcher may have written it meanwhile; a damaged or foreign file goes.
    if (auto proven = OpenVerified(target, digest)) return std::move(*proven);
    // A mismatching file is removed so that the final rename, which never replaces, can place the
    // new bytes.
    files::RemoveFile(target);
  }
  // The temporary sits in the target's own folder, e.g. "KovaUi.so.0123456789abcdef.tmp", so the
  // rename stays in one folder and DropStaleTemps finds it by its ".tmp" suffix.
  const Path temp = folder / PathFromUtf8(Utf8Of(target.filename()) + "." + RandomHex16() + ".tmp");
  try {
    // kCreateNew fails rather than overwrite a temporary that another writer still owns.
    files::File out = files::File::Open(temp, files::Access::kWrite, files::Disposition::kCreateNew,
                                        files::Share::kNone);
    out.WriteAll(bytes);
    out.Flush();
    out.Close();
    // False: another launcher finished first; its file is proven below like ours.
    files::RenameNoReplace(temp, target);
  } catch (...) {
    // Cleanup is best effort; the original exception is what propagates.
    try {
      files::RemoveFile(temp);
    } catch (const Exception&) {
    }
    throw;
  }
  try {
    // After a successful rename the temporary is already gone; after a lost race it is still
    // there; removal errors are ignored either way.
    files::RemoveFile(temp);
  } catch (const Exception&) {
  }
  // Proven again whoever wrote it, so a file from another launcher is accepted only when its bytes
  // match.
  if (auto proven = OpenVerified(target, digest)) return std::move(*proven);
  throw IOException(Utf8Of(target) + " does not hold the bytes just written");
}

files::File NativeLibraries::Materialize(const Path& target, std::string_view bytes,
                                         const std::string& digest) {
  try {
    // At most two attempts, and only an IOException leads to the retry; the second attempt's
    // failure reaches the caller.
    return MaterializeOnce(target, bytes, digest);
  } catch (const IOException&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return MaterializeOnce(target, bytes, digest);
}

std::int64_t NativeLibraries::NowTicks() {
  // Milliseconds times 10,000 gives 100-nanosecond ticks, offset to the epoch that
  // files::EntryInfo uses; 1 ms is 10,000 ticks.
  return ToUnixMillis(RealClock::Instance().UtcNow()) * 10'000 + files::kTicksAtUnixEpoch;
}

void NativeLibraries::DropStaleTemps(const Path& folder, std::int64_t now_ticks) {
  for (const files::DirEntry& entry : files::ListDirectory(folder)) {
    if (entry.info.type != files::EntryType::kFile || !entry.name.ends_with(".tmp")) continue;
    // A temporary written less than kStaleTempTicks (10 minutes) before now stays: at now + 9
    // minutes it is kept, at now + 11 it is removed.
    if (entry.info.last_write_ticks >= now_ticks - kStaleTempTicks) continue;
    try {
      files::RemoveFile(folder / PathFromUtf8(entry.name));
    } catch (const Exception&) {
      // Held by a launcher that still writes it, or not ours to delete: a later start retries.
    }
  }
}

void NativeLibraries::Prune(const Path& native_folder, const DigestSet& keep, LauncherLog& log) {
  Prune(native_folder, keep, log, NowTicks());
}

void NativeLibraries::Prune(const Path& native_folder, const DigestSet& keep, LauncherLog& log,
                            std::int64_t now_ticks) {
  std::vector<files::DirEntry> entries;
  // A listing failure is logged and Prune returns without throwing, so Install still succeeds.
  try {
    entries = files::ListDirectory(native_folder);
  } catch (const IOException& e) {
    log.Write("native", "the native folder could not be listed: " + e.Message());
    return;
  } catch (const UnauthorizedAccessException& e) {
    log.Write("native", "the native folder could not be listed: " + e.Message());
    return;
  }
  for (const files::DirEntry& entry : entries) {
    const Path path = native_folder / PathFromUtf8(entry.name);
    // What an earlier prune moved out to delete and could not goes too, file or folder.
    const bool leftover = files::IsRemovalLeftover(entry.name);
    // Regular files that are not leftovers stay, e.g. "loose-file".
    if (entry.info.type != files::EntryType::kDirectory &&
        entry.info.type != files::EntryType::kLink && !leftover) {
      continue;
    }
    try {
      if (leftover) {
        files::RemoveTree(path);
      } else if (entry.info.type == files::EntryType::kDirectory && keep.contains(entry.name)) {
        DropStaleTemps(path, now_ticks);
      } else if (entry.info.type == files::EntryType::kLink) {
        files::RemoveFile(path);  // the link itself, never what it leads to
      } else {
        files::RemoveTree(path);
      }
    } catch (const IOException&) {
      log.Write("native", "an old native folder stays for now: " + entry.name);
    } catch (const UnauthorizedAccessException&) {
      log.Write("native", "an old native folder stays for now: " + entry.name);
    }
  }
}

std::string NativeLibraries::Install(const Path& per_user_folder, LauncherLog& log) {
  return Install(per_user_folder, log, nullptr);
}

std::string NativeLibraries::Install(const Path& per_user_folder, LauncherLog& log,
                                     const std::function<void(const Path&)>& before_load) {
  const std::vector<std::string> names = Embedded();
  // No carried module means success with nothing to load.
  if (names.empty()) return "";
  const Path native_folder = per_user_folder / "native";
  // Pruning runs only after every module has loaded; any refusal returns first, so that start
  // prunes nothing.
  DigestSet keep;
  try {
    for (const std::string& name : names) {
      const std::string digest = Digest(name);
      keep.insert(digest);
      // For example, <per_user_folder>/native/<digest>/KovaUi.so.
      const Path target = native_folder / PathFromUtf8(digest) / PathFromUtf8(FileName(name));
      // After the first start the file is there and proves: nothing is unpacked where the
      // proven file itself loads (Windows); where a sealed copy of the carried bytes loads
      // instead, the copy is proven against the digest itself.
      std::string bytes;
      // When the file proves and the proven file itself loads, bytes stays empty and nothing is
      // unpacked.
      std::optional<files::File> proven = OpenVerified(target, digest);
      if (!proven) {
        bytes = Resource(name);
        proven = Materialize(target, bytes, digest);
      } else if (kLoadsACopy) {
        bytes = Resource(name);
      }
      // Stored before loading so the handle stays open for the process; LoadProven gets the stored
      // element.
      ProvenFiles().push_back(std::move(*proven));
      if (before_load) before_load(target);
      const Loaded loaded = LoadProven(target, ProvenFiles().back(), bytes, digest);
      // The first refusal is returned as it is; modules loaded earlier in the loop stay loaded.
      if (loaded.handle == nullptr) return loaded.error;
      LoadedModules()[name] = loaded.handle;
      log.Write("native", FileName(name) + " " + digest + " verified and loaded");
    }
    Prune(native_folder, keep, log);
  } catch (const Exception& e) {
    return std::string(e.TypeName()) + ": " + e.Message();
  }
  return "";
}

void* NativeLibraries::Resolve(std::string_view name) {
  // The transparent comparator lets the string_view look up the map without building a string;
  // names match case-sensitively.
  const auto it = LoadedModules().find(name);
  return it == LoadedModules().end() ? nullptr : it->second;
}

void* NativeLibraries::Symbol(std::string_view name, const char* symbol) {
  void* handle = Resolve(name);
  return handle == nullptr ? nullptr : PlatformSymbol(handle, symbol);
}

}  // namespace kova::core
