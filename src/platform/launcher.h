#pragma once
// Hands a web address to the desktop's default URL handler.
#include <expected>
#include <string>
#include <string_view>

namespace pb::platform {

// Starts the handler with the address as its one argument, unchanged, and returns without
// waiting for it. The error is the operating system's text for why the handler could not be
// started, followed by " (os error <code>)".
std::expected<void, std::string> open_with_default_handler(std::string_view url);

}  // namespace pb::platform
