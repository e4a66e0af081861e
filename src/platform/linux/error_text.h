#pragma once
// The system's description of an error number, safe to ask for on any thread.
#include <string>

namespace pb::platform {

std::string error_text(int code);

// "<what>: <description of errno>", taken right after the call that failed.
std::string errno_text(const std::string& what);

}  // namespace pb::platform
