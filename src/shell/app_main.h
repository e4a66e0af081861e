#pragma once
#include <string>
#include <vector>

namespace pb {

// The program's start-up, from the data folder to the shell's event loop. Once the loop runs it
// never returns (the process ends inside it); otherwise it returns the diagnostic line of the
// failure, which the caller writes before it ends with status 101.
std::string app_main(const std::vector<std::string>& args);

}  // namespace pb
