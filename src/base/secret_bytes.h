// Secrets in memory (tickets, opened passwords, credentials): move-only and wiped on destruction,
// so no copy outlives its use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kova {

// Overwrites memory in a way the optimiser may not remove.
void SecureWipe(void* data, std::size_t size) noexcept;

// All the room the C library's allocator gave `block`, a block of malloc's (operator new takes
// its blocks from malloc), so that a wipe reaches every byte it may hold.
std::size_t AllocatedSize(const void* block) noexcept;

// Overwrites all of a text's storage, then empties it; its buffer is kept for the next value.
inline void SecureWipe(std::string& text) noexcept {
  SecureWipe(text.data(), text.capacity());
  text.clear();
}

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size) : bytes_(size) {}
  explicit SecretBytes(std::span<const std::uint8_t> data) : bytes_(data.begin(), data.end()) {}
  static SecretBytes FromString(std::string_view s) {
    return SecretBytes(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  }
  // No bytes yet, with room for `capacity` taken now: Append fills it without ever moving it.
  static SecretBytes Reserved(std::size_t capacity) {
    SecretBytes secret;
    secret.bytes_.reserve(capacity);
    return secret;
  }
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
    other.bytes_.clear();
  }
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      Wipe();
      bytes_ = std::move(other.bytes_);
      other.bytes_.clear();
    }
    return *this;
  }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { Wipe(); }

  std::uint8_t* data() noexcept { return bytes_.data(); }
  const std::uint8_t* data() const noexcept { return bytes_.data(); }
  std::size_t size() const noexcept { return bytes_.size(); }
  bool empty() const noexcept { return bytes_.empty(); }
  std::span<const std::uint8_t> span() const noexcept { return bytes_; }
  std::string_view view() const noexcept {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }
  // Appends within the room taken by Reserved; false, with nothing appended, when the bytes do
  // not fit.
  bool Append(std::span<const std::uint8_t> more) {
    if (more.size() > bytes_.capacity() - bytes_.size()) return false;
    bytes_.insert(bytes_.end(), more.begin(), more.end());
    return true;
  }
  // Wipes and empties the secret now.
  void Wipe() noexcept {
    SecureWipe(bytes_.data(), bytes_.size());
    bytes_.clear();
    bytes_.shrink_to_fit();
  }

 private:
  // Never grown beyond the room it was made with, so no unwiped copy is left behind by a
  // reallocation.
  std::vector<std::uint8_t> bytes_;
};

}  // namespace kova
