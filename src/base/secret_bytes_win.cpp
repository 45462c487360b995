#include <windows.h>

#include "base/secret_bytes.h"

namespace kova {

void SecureWipe(void* data, std::size_t size) noexcept {
  if (data == nullptr || size == 0) return;
  SecureZeroMemory(data, size);
}

}  // namespace kova
