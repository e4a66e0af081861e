#pragma once
// Login autostart through an XDG autostart desktop entry.
#include <expected>
#include <string>
#include <string_view>

namespace pb::platform {

struct AutostartEntry {
  std::string file_name;   // "<identifier>.desktop"
  std::string name;        // Name= of the entry
  std::string executable;  // absolute path of the program to start, with no arguments
  // Icon= and Comment= as the program's own desktop entry has them, so that the desktop's
  // start-up settings show the entry as they show the program; left out when empty.
  std::string icon;
  std::string comment;
};

// $XDG_CONFIG_HOME/autostart, else $HOME/.config/autostart; nullopt-like error when neither.
std::expected<std::string, std::string> autostart_dir();

// The Exec= value for one program path: quoted and escaped as desktop entries require.
std::string desktop_exec_value(std::string_view executable);

std::expected<void, std::string> autostart_enable(const AutostartEntry& entry);
std::expected<void, std::string> autostart_disable(const AutostartEntry& entry);
std::expected<bool, std::string> autostart_is_enabled(const AutostartEntry& entry);

// The absolute path of the running executable.
std::expected<std::string, std::string> own_executable_path();

}  // namespace pb::platform
