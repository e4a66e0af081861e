// Process entry: start-up either reaches the shell's event loop, which ends the process itself,
// or comes back with the diagnostic of its failure.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/diagnostic_line.h"
#include "shell/app_main.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  pb::platform::write_diagnostic_line(pb::platform::DiagnosticStream::Err, pb::app_main(args));
  std::fflush(nullptr);
  // Threads started before the failure (the input listener) may still run: end without running
  // static destructors under them.
  std::_Exit(101);
}
