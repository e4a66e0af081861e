#pragma once
// The one way the program writes a diagnostic line. The lines are read from redirected output
// while the listener, the tick, the sync threads and the main thread all write: each line goes
// out in one write, newline included, and is flushed at once, so lines never interleave and
// never wait in a buffer for a process that is about to end.
#include <cstdio>
#include <string>
#include <string_view>

namespace pb::platform {

enum class DiagnosticStream { Out, Err };

// Writes `text` and a newline after it. `text` may hold several lines (a message and its hint):
// they go out together.
inline void write_diagnostic_line(DiagnosticStream to, std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  std::FILE* stream = to == DiagnosticStream::Out ? stdout : stderr;
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace pb::platform
