#pragma once
// The program's compiled-in identity and the ids of its one window and its tray icon. Plain
// constants in the lowest layer, so that every subsystem may name them.
#include <string_view>

namespace pb {

inline constexpr std::string_view kProductName = "Pressborne";
// The one program version: the package information, the settings reply and the update check.
inline constexpr std::string_view kProgramVersion = "0.2.0";
inline constexpr std::string_view kIdentifier = "com.pressborne.app";
inline constexpr std::string_view kDescription =
    "Daily keypress + word counter (00:00-23:59 local)";
inline constexpr std::string_view kAuthors = "you";
inline constexpr std::string_view kPackageName = "pressborne";

// The statistics server's host name as the panel shows it; the address the program really talks
// to is configured apart (config.json in the data folder).
inline constexpr std::string_view kApiHost = "leaderboard.pressborne.io";

// The label of the panel window and the id of the tray icon, as the shell and the handlers
// name them.
inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kTrayId = "tray";

}  // namespace pb
