/*
 * Starts the game: StartOffTheWindow moves the request into a pool task that calls Start. Start
 * first builds the current user's environment block and turns a GameEnvironmentException into a
 * failed StartResult that carries its error code. It then builds the command line and passes both
 * to the platform's StartProcess.
 */
#include "game/game_process.h"

#include <utility>

#include "game/game_environment.h"

namespace kova::game {

// Exactly one of these two builders fills a result, so a result carries either a process and token
// or an error and message.
StartResult StartResult::Started(std::shared_ptr<IGameProcess> process, std::string token) {
  StartResult result;
  result.process = std::move(process);
  result.token = std::move(token);
  return result;
}

StartResult StartResult::Failed(int error, std::string message) {
  StartResult result;
  result.error = error;
  result.message = std::move(message);
  return result;
}

std::future<StartResult> InvokerGameStart::StartOffTheWindow(GameStartRequest request) {
  return pool_.Submit([request = std::move(request)] { return Start(request); });
}

StartResult InvokerGameStart::Start(const GameStartRequest& request) {
  std::string block;
  try {
    block = GameEnvironment::Block(GameEnvironment::ForThisUser());
  } catch (const GameEnvironmentException& e) {
    return StartResult::Failed(e.Error(),
                               "the game's environment could not be built: " + e.Message());
  }
  const std::string command_line = GameEnvironment::CommandLine(request.exe, request.arguments);
  return internal::StartProcess(request, command_line, block);
}

}  // namespace kova::game
