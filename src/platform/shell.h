#pragma once
// The desktop shell as the program uses it: one configured window showing the embedded page, a
// tray icon with a menu, the page's commands and events, the setup hook, the window-event hook,
// the single-instance hand-over, login autostart and the exit request.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_handle.h"
#include "platform/command.h"
#include "platform/image.h"
#include "platform/page_files.h"
#include "platform/single_instance.h"

namespace pb::platform {

struct WindowConfig {
  std::string label;
  std::string page;  // request path of the page file it opens
  std::string title;
  int width = 800;  // inner size in logical pixels
  int height = 600;
  bool visible = true;
  bool resizable = true;
  bool decorated = true;
  bool skip_taskbar = false;
};

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::string authors;
  std::string package_name;
};

// Everything compiled in that the shell needs to start.
struct AppContext {
  Identity identity;
  std::vector<WindowConfig> windows;
  PageFiles page_files;
  std::string content_security_policy;       // sent with every page file
  std::vector<std::string_view> icon_pngs;   // the default window icon, in every size
  std::optional<Image> default_window_icon;  // the one offered for the tray
  // Events whose last payload a page still receives once it has loaded, when none was there to
  // receive it: the page of a window exists only while the window is shown or was shortly
  // before.
  std::vector<std::string> kept_events;
};

enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle, Other };
enum class ButtonState { Up, Down };

struct TrayIconEvent {
  std::string tray_id;
  TrayEventKind kind = TrayEventKind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

struct MenuEvent {
  std::string id;
};

enum class WindowEventKind { CloseRequested, Other };

struct WindowEvent {
  std::string label;
  WindowEventKind kind = WindowEventKind::Other;
  bool prevent_close = false;  // set by the handler to refuse a close request
};

struct MenuItemSpec {
  std::string id;
  std::string text;
};

struct TrayIconSpec {
  std::string id;
  Image image;
  // The same picture in further sizes, for trays that choose the size themselves.
  std::vector<Image> sizes;
  std::string tooltip;
  std::vector<MenuItemSpec> menu;
  std::function<void(const TrayIconEvent&)> on_icon_event;
  std::function<void(const MenuEvent&)> on_menu_event;
};

// What the setup hook may use, on the main thread.
struct SetupContext {
  AppHandle app;
  const AppContext* context = nullptr;
  // Creates the tray icon (with its menu) and keeps it for the life of the process; the right
  // button's release opens the menu, a left click never does.
  std::function<Status(TrayIconSpec spec)> create_tray;
};

struct ShellHooks {
  std::function<void(const AppHandle&, WindowEvent&)> on_window_event;
  // A later start handed its command line over (run on the main thread).
  std::function<void(const AppHandle&, InstanceMessage)> on_second_instance;
  std::string autostart_executable;  // the login entry starts this path with no arguments
  // Given the application handle once it exists; the returned handler receives every page call.
  std::function<CommandHandler(const AppHandle&)> make_command_handler;
  std::function<Status(SetupContext&)> setup;
  // The session ends without the quit item: SIGTERM, SIGHUP or SIGINT (run on the main thread,
  // and the process then ends with status 0), or a connection to the display is lost (run on
  // whichever thread finds it, and the process then ends with status 1). It may use no window,
  // tray or page operation.
  std::function<void()> on_session_end;
};

// Sets what the toolkit, the web engine and its helper processes read from the environment.
// Called before any thread of the program starts.
void prepare_web_engine();

// Starts the shell on the calling (main) thread and runs its event loop. Once the loop runs the
// process ends inside it, with the status of the exit request (or 101 when creating the window
// or the setup hook fails, or as `on_session_end` says); it returns only the error of a shell
// that could not start.
std::string run_shell(ShellHooks hooks, AppContext context, InstanceGuard guard);

}  // namespace pb::platform
