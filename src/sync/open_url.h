#pragma once
// Opening an update's download address in the user's browser.
#include <expected>
#include <string>
#include <string_view>

namespace pb {

// Only addresses that begin with the exact bytes "https://" or "http://" are handed, unchanged,
// to the system's default URL handler; any other gives "invalid update URL". Returns once the
// handler has been started; the error is then the operating system's text for why it could not.
std::expected<void, std::string> open_url(std::string_view url);

}  // namespace pb
