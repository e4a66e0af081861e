#pragma once
// A page call of a command, as the shell hands it to the program's command handler.
#include <functional>
#include <string>

namespace pb::platform {

struct Invocation {
  std::string name;
  std::string args_json;  // the page's argument value as JSON text
  // Exactly one of the two is called, once, from any thread; the shell answers on its main thread.
  std::function<void(std::string reply_json)> resolve;
  std::function<void(std::string error_text)> reject;
};

// Returns false when the name is not one of the program's commands: the shell then answers the
// page with its own command-not-found error.
using CommandHandler = std::function<bool(Invocation&& call)>;

}  // namespace pb::platform
