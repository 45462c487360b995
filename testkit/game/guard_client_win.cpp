// The guard's end of the Windows game pipe.
#include <windows.h>

#include "base/errors.h"
#include "base/text.h"
#include "testkit/game/guard_client.h"

namespace kova::game::testing {
namespace {

// Switches the client end of a named pipe to message read mode, so each ReadFile returns one whole
// message.
class NamedPipeClient final : public TestPipeClient {
 public:
  explicit NamedPipeClient(const std::string& name) {
    // Named pipes live under \\.\pipe\, so the name "x" becomes \\.\pipe\x.
    const std::wstring path = L"\\\\.\\pipe\\" + text::Utf8ToWide(name);
    // OPEN_EXISTING makes this fail at once, rather than wait, when no server instance is free or
    // none exists.
    handle_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                          nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) ThrowLastError("CreateFileW " + name);
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!SetNamedPipeHandleState(handle_, &mode, nullptr, nullptr)) {
      // The error is taken before CloseHandle, which could overwrite it.
      const DWORD error = GetLastError();
      CloseHandle(handle_);
      ThrowWin32(error, "SetNamedPipeHandleState");
    }
  }
  ~NamedPipeClient() override { Close(); }

  void Write(std::span<const std::uint8_t> message) override {
    DWORD written = 0;
    if (!WriteFile(handle_, message.data(), static_cast<DWORD>(message.size()), &written,
                   nullptr)) {
      ThrowLastError("WriteFile");
    }
  }
  std::optional<std::vector<std::uint8_t>> Read() override {
    std::vector<std::uint8_t> buffer(4096);
    DWORD got = 0;
    if (!ReadFile(handle_, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      const DWORD error = GetLastError();
      // A server that closed or disconnected ends the stream with no message. Every other failure
      // throws.
      if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) return std::nullopt;
      ThrowWin32(error, "ReadFile");
    }
    // Trims the 4096-byte buffer to the size of the message actually read.
    buffer.resize(got);
    return buffer;
  }
  void Close() override {
    // Safe to call twice: the destructor calls it again after an explicit Close.
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace

std::unique_ptr<TestPipeClient> ConnectGuardClient(const std::string& pipe_name) {
  return std::make_unique<NamedPipeClient>(pipe_name);
}

// This is the id the server sees as the pipe's client when the test connects from its own process.
std::uint32_t GuardProcessId() { return GetCurrentProcessId(); }

const char* GameProgramPath() { return "system/L2.exe"; }

}  // namespace kova::game::testing
