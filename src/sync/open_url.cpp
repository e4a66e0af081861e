#include "sync/open_url.h"

#include "platform/launcher.h"

namespace pb {

std::expected<void, std::string> open_url(std::string_view url) {
  // Only a web address reaches the handler: anything else (a file path, another scheme, an
  // option-like text) could make it run or open something the user never chose.
  if (!url.starts_with("https://") && !url.starts_with("http://")) {
    return std::unexpected(std::string("invalid update URL"));
  }
  return platform::open_with_default_handler(url);
}

}  // namespace pb
