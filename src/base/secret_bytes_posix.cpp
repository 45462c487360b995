/*
 * Zeroes secrets with explicit_bzero, which the optimizer may not remove, and measures heap blocks
 * with malloc_usable_size.
 */
#include <malloc.h>
#include <string.h>

#include "base/secret_bytes.h"

namespace kova {

void SecureWipe(void* data, std::size_t size) noexcept {
  if (data == nullptr || size == 0) return;
  explicit_bzero(data, size);
}

std::size_t AllocatedSize(const void* block) noexcept {
  return block == nullptr ? 0 : malloc_usable_size(const_cast<void*>(block));
}

}  // namespace kova
