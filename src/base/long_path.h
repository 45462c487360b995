// The long form of a Windows path: every part that exists spelled with its long name, never with
// its 8.3 alias (C:\PROGRA~2), so that a path compares with the system's real paths and with the
// known folders. The part that does not exist yet is kept as given.
//
//   LongPathForm("C:\\PROGRA~2\\Telvora\\new")  // "C:\\Program Files (x86)\\Telvora\\new"
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kova {

// The long name of a path that exists, as the system gives it; none when it does not exist or
// cannot be read.
using LongNameOf = std::function<std::optional<std::string>(const std::string& path)>;

// `path` (UTF-8) with its longest existing part as `long_name_of` names it and the rest as given.
std::string LongPathForm(const std::string& path, const LongNameOf& long_name_of);

// The same with the system's names (GetLongPathNameW); on POSIX the path as given.
std::string LongPathForm(const std::string& path);

}  // namespace kova
