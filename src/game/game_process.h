// Starting the game client as the player, and the started process.
//
//   InvokerGameStart start(pool);
//   StartResult result = start.StartOffTheWindow({exe, "-kova=...", folder}).get();
//   if (result.process) result.process->Exited()->Wait(token);   // the exit code, or none
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "base/signal.h"
#include "base/thread_pool.h"

namespace kova::game {

struct GameStartRequest {
  std::string exe;                // full path of the game program (UTF-8)
  std::string arguments;          // the command line after the program's quoted path
  std::string working_directory;  // the working folder of the new process (UTF-8)
};

// The exit code of a process, or none when its owner disposed it before it ended.
using ProcessExit = std::optional<std::uint32_t>;

class IGameProcess {
 public:
  // The destructor disposes.
  virtual ~IGameProcess() = default;

  virtual std::uint32_t ProcessId() const = 0;
  // Set once, when the process ends or when the object is disposed first (then none). Waiters
  // are woken on their own threads, never inside this object's lock.
  virtual std::shared_ptr<const Signal<ProcessExit>> Exited() const = 0;
  // Ends the process with `exit_code`; false with the Windows error (6 after Dispose) when it
  // could not. Exited is set by the process's end, not here.
  virtual bool TryTerminate(std::uint32_t exit_code, int& error) = 0;
  // Releases the process handle; the process itself keeps running. Later calls do nothing.
  virtual void Dispose() = 0;
};

// The outcome of a process start: a process and its token text, or an error code and text.
struct StartResult {
  std::shared_ptr<IGameProcess> process;
  std::string token;    // GameToken::Describe of the started process; "" on failure
  std::string message;  // the English failure text; "" on success
  int error = 0;        // the Windows error code of the failure (errno on POSIX); 0 on success

  static StartResult Started(std::shared_ptr<IGameProcess> process, std::string token);
  static StartResult Failed(int error, std::string message);
};

class IGameStart {
 public:
  virtual ~IGameStart() = default;
  // Starts the game on a pool thread. A program path with a double quote, or an unforeseen
  // failure, fails the future instead of giving a StartResult.
  virtual std::future<StartResult> StartOffTheWindow(GameStartRequest request) = 0;
};

// The start as the player: the user's fresh environment with RunAsInvoker, created suspended
// and then resumed, no handles inherited.
class InvokerGameStart final : public IGameStart {
 public:
  explicit InvokerGameStart(ThreadPool& pool) : pool_(pool) {}
  std::future<StartResult> StartOffTheWindow(GameStartRequest request) override;

  // The start itself, on the calling thread.
  static StartResult Start(const GameStartRequest& request);

 private:
  ThreadPool& pool_;
};

// Exit code with which a game whose resume failed is ended.
inline constexpr std::uint32_t kResumeFailedExitCode = 7705;
// What Exited gives for a process whose exit code cannot be read.
inline constexpr std::uint32_t kUnknownExitCode = 0xFFFFFFFF;
// The Windows invalid-handle error, which TryTerminate gives after Dispose.
inline constexpr int kInvalidHandleError = 6;

namespace internal {
// The platform's half of the start, once the command line and the environment block are built.
StartResult StartProcess(const GameStartRequest& request, const std::string& command_line,
                         const std::string& environment_block);
// Windows: the started process behind a process handle, which the result then owns.
std::shared_ptr<IGameProcess> WrapProcessHandle(void* process_handle);
#ifdef _WIN32
// Windows: how the exit wait of a started process is registered (RegisterWaitForSingleObject,
// once, no time-out); false with the last error set when it cannot be. The tests make it fail.
using WaitCallback = void(__stdcall*)(void* context, unsigned char timed_out);
using RegisterExitWait =
    std::function<bool(void** wait, void* process, WaitCallback callback, void* context)>;
bool RegisterExitWaitOfSystem(void** wait, void* process, WaitCallback callback, void* context);
StartResult StartProcess(const GameStartRequest& request, const std::string& command_line,
                         const std::string& environment_block,
                         const RegisterExitWait& register_wait);
#endif
}  // namespace internal

}  // namespace kova::game
