#include "shell/app_config.h"

#include "shell/embedded_files.h"

namespace pb {

platform::WindowConfig main_window_config() {
  platform::WindowConfig w;
  w.label = std::string(kMainWindow);
  w.page = "index.html";
  w.title = std::string(kMainWindowTitle);
  w.width = 440;
  w.height = 800;
  w.visible = false;
  w.resizable = true;
  w.decorated = true;
  w.skip_taskbar = false;
  return w;
}

platform::AppContext build_app_context(platform::PageFiles page_files) {
  platform::AppContext ctx;
  ctx.identity = {std::string(kProductName), std::string(kProgramVersion),
                  std::string(kIdentifier),  std::string(kDescription),
                  std::string(kAuthors),     std::string(kPackageName)};
  ctx.windows = {main_window_config()};
  ctx.page_files = std::move(page_files);
  // Nothing that reaches the page from outside (a dropped javascript: address, markup with an
  // inline handler) may run script in it: the page's script talks to every command.
  ctx.content_security_policy = std::string(embedded_content_security_policy());
  // A periodic sync or a background update check may end while the panel has no page: the
  // page shows their last outcome once it loads.
  ctx.kept_events = {"sync://done", "update://available"};
  for (const auto& icon : embedded_icons()) ctx.icon_pngs.push_back(icon.png);
  // The window icon offered for the tray is the 32-pixel one; without it the tray falls back to
  // its built-in copy.
  if (auto img = platform::decode_png(tray_fallback_png())) ctx.default_window_icon = *img;
  return ctx;
}

}  // namespace pb
