/*
 * On Windows the thread's last error comes from GetLastError, mapped through ThrowWin32.
 */
#include <windows.h>

#include "base/errors.h"

namespace kova {

void ThrowLastError(std::string_view context) { ThrowWin32(GetLastError(), context); }

}  // namespace kova
