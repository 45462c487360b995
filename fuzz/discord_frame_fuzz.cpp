// Frames as the chat client could send them: the reader refuses them with one of its failures or
// reads them, never anything else, and never reads past the bytes it was given.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "base/errors.h"
#include "game/discord_presence.h"

namespace {

class BytesStream final : public kova::game::IDiscordStream {
 public:
  explicit BytesStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::size_t Read(std::span<std::uint8_t> buffer, const kova::CancelToken&) override {
    const std::size_t count = std::min(buffer.size(), bytes_.size() - next_);
    std::memcpy(buffer.data(), bytes_.data() + next_, count);
    next_ += count;
    return count;
  }
  void Write(std::span<const std::uint8_t>, const kova::CancelToken&) override {}
  void Close() noexcept override {}

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t next_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  BytesStream stream({data, data + size});
  try {
    for (;;) kova::game::DiscordPresence::ReadAsync(stream, kova::CancelToken::None());
  } catch (const kova::FormatException&) {
  } catch (const kova::EndOfStreamException&) {
  }
  return 0;
}
