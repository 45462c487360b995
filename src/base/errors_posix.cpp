/*
 * On POSIX the calling thread's last error is errno, mapped through ThrowErrno.
 */
#include <cerrno>

#include "base/errors.h"

namespace kova {

void ThrowLastError(std::string_view context) { ThrowErrno(errno, context); }

}  // namespace kova
