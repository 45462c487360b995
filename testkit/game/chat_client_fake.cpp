/*
 * This is the chat client's side of the framed conversation with the launcher. Each frame has an
 * 8-byte header holding the op and the payload length, both as little-endian 32-bit values,
 * followed by the payload. Each read is limited by a 20-second cancel source on the fake's own
 * timers. Read turns an end of stream or a timeout into a test failure and returns op 0xFFFFFFFF.
 * Write builds the header by hand.
 */
#include "testkit/game/chat_client_fake.h"

#include <gtest/gtest.h>

#include "base/errors.h"

namespace kova::testkit {

namespace {
constexpr auto kPatience = std::chrono::seconds(20);
}

FakeChatClient::FakeChatClient(std::unique_ptr<game::IDiscordStream> stream)
    : stream_(std::move(stream)) {}

FakeChatClient::~FakeChatClient() { Close(); }

bool FakeChatClient::ReadExactly(std::uint8_t* into, std::size_t size) {
  // The 20-second limit applies to this one call, so a frame's header and its payload each get
  // their own 20 seconds.
  CancelSource patience(timers_);
  patience.CancelAfter(kPatience);
  while (size > 0) {
    const std::size_t got = stream_->Read({into, size}, patience.Token());
    // A read of 0 bytes means the stream ended. A read that runs out of time throws instead, which
    // the callers catch.
    if (got == 0) return false;
    into += got;
    size -= got;
  }
  return true;
}

FakeChatClient::Frame FakeChatClient::Read() {
  std::uint8_t header[8];
  Frame frame;
  try {
    if (!ReadExactly(header, sizeof header)) {
      ADD_FAILURE() << "the launcher closed the stream";
      return {0xFFFFFFFF, {}};
    }
    std::uint32_t fields[2] = {0, 0};
    for (int f = 0; f < 2; ++f) {
      // Header bytes 01 00 00 00 05 00 00 00 decode to op 1 and a payload length of 5.
      for (int i = 0; i < 4; ++i) fields[f] |= std::uint32_t{header[4 * f + i]} << (8 * i);
    }
    frame.op = fields[0];
    frame.payload.resize(fields[1]);
    if (!ReadExactly(reinterpret_cast<std::uint8_t*>(frame.payload.data()), fields[1])) {
      ADD_FAILURE() << "the launcher closed the stream inside a frame";
      return {0xFFFFFFFF, {}};
    }
  } catch (const OperationCancelled&) {
    ADD_FAILURE() << "no frame from the launcher";
    return {0xFFFFFFFF, {}};
  }
  return frame;
}

bool FakeChatClient::ReadsEnd() {
  std::uint8_t byte;
  try {
    // Reads and throws away one byte at a time until the stream ends; running out of time means
    // the stream stayed open.
    while (ReadExactly(&byte, 1)) {
    }
    return true;
  } catch (const OperationCancelled&) {
    return false;
  } catch (const IOException&) {
    return true;  // a reset is an end as well
  }
}

void FakeChatClient::Write(std::uint32_t op, std::string_view payload) {
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t value : {op, static_cast<std::uint32_t>(payload.size())}) {
    // Op 1 with payload "{}" is sent as 01 00 00 00 02 00 00 00 followed by the two payload bytes.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  WriteBytes(bytes);
}

// Sends the bytes as given, with no framing and no time limit, so a test can also send a malformed
// frame.
void FakeChatClient::WriteBytes(const std::vector<std::uint8_t>& bytes) {
  stream_->Write(bytes, CancelToken::None());
}

void FakeChatClient::Close() {
  // The null check allows a fake that was built with no stream.
  if (stream_) stream_->Close();
}

}  // namespace kova::testkit
