#pragma once
// The GTK shell's own state, shared by its parts: the windows with their views, the later starts
// being read, the application handle and the page's command handler. Main thread only, unless a
// member says otherwise.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/autostart.h"
#include "platform/shell.h"

namespace pb::platform::gtk {

inline constexpr const char* kScheme = "pressborne";
inline constexpr const char* kHost = "localhost";

struct Window {
  WindowConfig config;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::atomic<bool> shown{false};  // follows the widget's show and hide; read from any thread
  // Where the window was, and how large, when it was last hidden: a show puts it back there.
  std::optional<GdkRectangle> placement;
  // The view exists only while the window is shown or was hidden a short while ago; the page's
  // background colour, as last read, is what a new view paints before its first frame.
  std::optional<GdkRGBA> background;
  bool page_ready = false;    // the view's page has loaded, so events reach it
  bool show_pending = false;  // a show waits for the page to load and say its colour
  guint release_timer = 0;
};

// A later start's connection, read as its bytes arrive: a slow or silent peer never holds the
// main loop up, and is dropped when its time is up.
struct HandOver {
  InstancePeer peer;
  guint watch = 0;
  guint deadline = 0;
};

struct Shell {
  ShellHooks hooks;
  AppContext context;
  InstanceGuard guard;
  std::vector<std::unique_ptr<HandOver>> hand_overs;
  AppHandle app;
  CommandHandler commands;
  // The last payload of each event that a page must see even when it loads later.
  std::map<std::string, std::string, std::less<>> kept_events;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
  int exit_status = 0;
};

extern Shell* g_shell;  // the one shell of the process; touched on the main thread only

Window* find_window(std::string_view label);

// The engine's one context, made on first use: every view shares its processes and storage.
WebKitWebContext* web_context();

// Makes the configured window with its view and loads its page; shown at once when configured so.
Status create_window(const WindowConfig& config);
// Runs a window operation on the main thread, at once, and hands back its result.
Status with_window(std::string_view label, std::function<void(Window&)> op);
bool window_minimized(GtkWidget* window);
// Shows the window where it was last hidden, or hides it and remembers where it was.
void show_window(Window& w);
void hide_window(Window& w);

// Gives a page that has just loaded what it missed, and what it missed only.
void replay_kept_events(WebKitWebView* view);

// The page bridge: a call from the page in `data`'s view reaches the command handler and is
// always answered; an event reaches every view that shows the program's own page.
gboolean on_page_call(WebKitUserContentManager* ucm, JSCValue* message,
                      WebKitScriptMessageReply* reply, gpointer data);
void emit_to_pages(std::string event, std::string payload);

AppHandle make_app_handle(const AutostartEntry& autostart);

// Ends the main loop; the process then ends with this status.
void request_exit(int status);

// Reads the later starts that connect to the instance socket and hands their command lines on.
gboolean on_instance_connection(gint fd, GIOCondition condition, gpointer data);

}  // namespace pb::platform::gtk
