#pragma once
// What the shell gets compiled in: the program's identity, its one window and the page files.
#include <string_view>

#include "engine/identity.h"
#include "platform/page_files.h"
#include "platform/shell.h"

namespace pb {

inline constexpr std::string_view kMainWindowTitle = "Pressborne \u2014 24h stats";

// The window list: the panel, created hidden with its page loading at once.
platform::WindowConfig main_window_config();

// Assembles everything compiled in for the shell; takes the page files over.
platform::AppContext build_app_context(platform::PageFiles page_files);

}  // namespace pb
