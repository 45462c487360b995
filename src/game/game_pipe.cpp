/*
 * Holds the pipe's read-timeout message and MessageRest, which hands out one received message in
 * pieces of at most kPipeReadSize bytes.
 */
#include "game/game_pipe.h"

#include <algorithm>

#include "base/errors.h"
#include "base/text.h"

namespace kova::game {

std::string ReadTimeoutText(std::chrono::milliseconds within) {
  return "no message within " + text::FormatUpTo(std::chrono::duration<double>(within).count(), 3) +
         " s";
}

void ThrowReadTimeout(std::chrono::milliseconds within) {
  throw TimeoutException(ReadTimeoutText(within));
}

std::vector<std::uint8_t> MessageRest::Start(std::vector<std::uint8_t> message) {
  message_ = std::move(message);
  next_ = 0;
  return Next();
}

std::vector<std::uint8_t> MessageRest::Next() {
  // A 150-byte message is handed out as pieces of 64, 64 and 22 bytes.
  const std::size_t take = std::min(kPipeReadSize, message_.size() - next_);
  const auto first = message_.begin() + static_cast<std::ptrdiff_t>(next_);
  std::vector<std::uint8_t> piece(first, first + static_cast<std::ptrdiff_t>(take));
  next_ += take;
  // Once the last piece is out, the message is cleared and the offset is reset for the next Start.
  if (Empty()) {
    message_.clear();
    next_ = 0;
  }
  return piece;
}

}  // namespace kova::game
