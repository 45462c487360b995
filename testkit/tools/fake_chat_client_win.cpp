// Development tool: a stand-in for the chat client's presence service on its first local pipe
// ("\\.\pipe\discord-ipc-0"), for the Windows demo. Each connection gets the client's side of the
// conversation: READY after the handshake, an answer carrying the nonce of every command and a
// pong to every ping. What it receives goes to the report file, one line per frame:
// "HANDSHAKE <json>", "<cmd> <json>" (e.g. "SET_ACTIVITY {...}"), "closed".
//
//   fake_chat_client <report file>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace {

std::string report_path;

void Report(const std::string& line) {
  std::ofstream out(report_path, std::ios::app | std::ios::binary);
  out << line << "\n";
}

bool ReadExactly(HANDLE pipe, void* into, DWORD size) {
  auto* at = static_cast<std::uint8_t*>(into);
  while (size > 0) {
    DWORD got = 0;
    if (!ReadFile(pipe, at, size, &got, nullptr) || got == 0) return false;
    at += got;
    size -= got;
  }
  return true;
}

bool Write(HANDLE pipe, std::uint32_t op, const std::string& payload) {
  std::string frame(8, '\0');
  const auto length = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) {
    frame[i] = static_cast<char>(op >> (8 * i));
    frame[4 + i] = static_cast<char>(length >> (8 * i));
  }
  frame += payload;
  DWORD written = 0;
  return WriteFile(pipe, frame.data(), static_cast<DWORD>(frame.size()), &written, nullptr) &&
         written == frame.size();
}

void Converse(HANDLE pipe) {
  for (;;) {
    std::uint32_t header[2];
    if (!ReadExactly(pipe, header, sizeof header) || header[1] > (1u << 20)) break;
    std::string payload(header[1], '\0');
    if (!ReadExactly(pipe, payload.data(), header[1])) break;
    const std::uint32_t op = header[0];
    if (op == 0) {
      Report("HANDSHAKE " + payload);
      Write(pipe, 1, R"({"cmd":"DISPATCH","evt":"READY","data":{"v":1}})");
    } else if (op == 1) {
      const nlohmann::json command = nlohmann::json::parse(payload, nullptr, false);
      const std::string name =
          command.is_object() ? command.value("cmd", std::string("FRAME")) : "FRAME";
      Report(name + " " + payload);
      nlohmann::json answer = {{"cmd", name}, {"evt", nullptr}, {"data", nlohmann::json::object()}};
      if (command.is_object() && command.contains("nonce")) answer["nonce"] = command["nonce"];
      Write(pipe, 1, answer.dump());
    } else if (op == 3) {
      Write(pipe, 4, payload);
    } else if (op == 2) {
      break;
    }
  }
  Report("closed");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fake_chat_client <report file>\n");
    return 2;
  }
  report_path = argv[1];
  for (;;) {
    HANDLE pipe = CreateNamedPipeW(L"\\\\.\\pipe\\discord-ipc-0", PIPE_ACCESS_DUPLEX,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 65536,
                                   65536, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
      std::fprintf(stderr, "cannot serve the pipe (error %lu)\n", GetLastError());
      return 1;
    }
    Report("listening");
    if (ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) Converse(pipe);
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
  }
}
