/*
 * Windows versions: SecureZeroMemory zeroes without being optimized away, and _msize reports a
 * heap block's size; null yields nothing.
 */
#include <malloc.h>
#include <windows.h>

#include "base/secret_bytes.h"

namespace kova {

void SecureWipe(void* data, std::size_t size) noexcept {
  if (data == nullptr || size == 0) return;
  SecureZeroMemory(data, size);
}

std::size_t AllocatedSize(const void* block) noexcept {
  return block == nullptr ? 0 : _msize(const_cast<void*>(block));
}

}  // namespace kova
