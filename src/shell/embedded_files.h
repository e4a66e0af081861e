#pragma once
// The files compiled into the program at build time (generated sources in the build folder).
#include <string_view>
#include <vector>

#include "platform/page_files.h"

namespace pb {

// Every file of the page build, each as one Brotli stream under its request path.
platform::PageFiles embedded_page_files();

// The content security policy the page build wrote for its files: scripts only from the page's
// own origin and its inline head script by hash.
std::string_view embedded_content_security_policy();

struct EmbeddedIcon {
  int size;  // width and height in pixels
  std::string_view png;
};

// The program's icon in each embedded size, smallest first.
const std::vector<EmbeddedIcon>& embedded_icons();

// The 32 x 32 icon, also the tray's built-in image.
std::string_view tray_fallback_png();

}  // namespace pb
