#include <string.h>

#include "base/secret_bytes.h"

namespace kova {

void SecureWipe(void* data, std::size_t size) noexcept {
  if (data == nullptr || size == 0) return;
  explicit_bzero(data, size);
}

}  // namespace kova
