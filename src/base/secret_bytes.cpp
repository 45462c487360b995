/*
 * Wipes memory with the platform's zeroing call the optimiser keeps; null or zero size does
 * nothing.
 */
#include "base/secret_bytes.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <string.h>
#endif

namespace kova {

void SecureWipe(void* data, std::size_t size) noexcept {
  if (data == nullptr || size == 0) return;
#ifdef _WIN32
  SecureZeroMemory(data, size);
#else
  explicit_bzero(data, size);
#endif
}

}  // namespace kova
