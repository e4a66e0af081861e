// Process entry: start-up either reaches the shell's event loop, which ends the process itself,
// or comes back with the diagnostic of its failure.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/app_main.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  const std::string failure = pb::app_main(args) + "\n";
  std::fwrite(failure.data(), 1, failure.size(), stderr);
  std::fflush(nullptr);
  // Threads started before the failure (the input listener) may still run: end without running
  // static destructors under them.
  std::_Exit(101);
}
