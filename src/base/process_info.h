// Facts about the running process and its user, as the platform reports them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kova::process {

// The full path of this process's executable. Throws IOException when it cannot be read.
std::filesystem::path ExecutablePath();

// This process's id.
std::uint32_t CurrentId();

// Whether the process runs with administrator rights (an elevated token; root on POSIX).
bool IsElevated();

// The name of the account the process runs as; empty when the system knows no name for it.
std::string UserName();

// When this process started, in UTC. Throws InvalidOperationException when it cannot be read.
std::chrono::system_clock::time_point StartTime();

// The user's UI language as a culture name such as "en-US" or "pt-BR"; "en-US" when the
// platform names none.
std::string UiCultureName();

// The user's local application data folder as the platform reports it, not checked for
// existence; empty when the platform has none.
std::filesystem::path LocalAppDataFolder();

// The folder for temporary files, not checked for existence.
std::filesystem::path TempFolder();

// Makes the heap give large blocks (chunk buffers of several MiB) back to the system when they
// are freed, so that resident memory follows what the updater holds. The Windows heap already
// does; glibc would otherwise keep freed chunk-sized blocks in its per-thread arenas. Called once
// at start, before any thread.
void ReturnLargeBlocksWhenFreed();

// The culture name of a POSIX locale name: "pt_BR.UTF-8" -> "pt-BR", "de_DE@euro" -> "de-DE",
// "C" and "POSIX" -> "en-US"; empty when `locale` names no language.
std::string CultureFromLocaleName(std::string_view locale);

}  // namespace kova::process
