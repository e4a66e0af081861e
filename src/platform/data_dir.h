#pragma once
#include <optional>
#include <string>

namespace pb::platform {

// The user's application-data base folder: $XDG_DATA_HOME, else $HOME/.local/share;
// nullopt when neither can be had.
std::optional<std::string> user_data_base();

}  // namespace pb::platform
