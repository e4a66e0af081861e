// The desktop shell on GTK 3 and WebKitGTK 4.1: the toolkit's start, the windows and the setup
// hook once the loop runs, the end-of-session signals and the exit request.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/autostart.h"
#include "platform/diagnostic_line.h"
#include "platform/linux/display_setup.h"
#include "platform/linux/engine_environment.h"
#include "platform/linux/lost_display.h"
#include "platform/linux/main_thread.h"
#include "platform/linux/shell_state.h"
#include "platform/linux/tray.h"
#include "platform/shell.h"

namespace pb::platform {

namespace gtk {

Shell* g_shell = nullptr;

void request_exit(int status) {
  run_on_main([status] {
    g_shell->exit_status = status;
    gtk_main_quit();
  });
}

}  // namespace gtk

namespace {

using gtk::g_shell;
using gtk::request_exit;

void set_default_icons(const std::vector<std::string_view>& pngs) {
  GList* list = nullptr;
  for (auto png : pngs) {
    g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) continue;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                                nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* pix = gdk_pixbuf_loader_get_pixbuf(loader))
        list = g_list_append(list, g_object_ref(pix));
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
  }
  if (list) gtk_window_set_default_icon_list(list);
  g_list_free_full(list, g_object_unref);
}

gboolean run_setup(gpointer) {
  SetupContext setup;
  setup.app = g_shell->app;
  setup.context = &g_shell->context;
  setup.create_tray = [](TrayIconSpec spec) {
    return gtk::create_tray_icon(std::move(spec), g_shell->context.identity);
  };
  if (g_shell->hooks.setup) {
    if (auto r = g_shell->hooks.setup(setup); !r) {
      write_diagnostic_line(
          DiagnosticStream::Err,
          "failed to set up " + g_shell->context.identity.product_name + ": " + r.error());
      _exit(101);
    }
  }
  return G_SOURCE_REMOVE;
}

// A logout, a hang-up or Ctrl+C: what must survive is saved, then the usual exit sequence.
gboolean on_end_signal(gpointer) {
  if (g_shell->hooks.on_session_end) g_shell->hooks.on_session_end();
  request_exit(0);
  return G_SOURCE_CONTINUE;
}

}  // namespace

void prepare_web_engine() {
  // The page's script is small and runs rarely: the interpreter serves it, and the JIT's code
  // memory is saved. A value the user set is kept.
  gtk::set_engine_default("JSC_useJIT", "0");
  // Nothing here draws with GL, yet the toolkit's GL visuals and the engine's DMA-BUF renderer
  // each set up Mesa's software driver on the main thread before the engine's helper processes
  // can start. With both off the page reaches the window through shared memory, and what GL
  // set-up remains happens while the helpers already start. Values the user set are kept.
  gtk::set_engine_default("GDK_GL", "disable");
  gtk::set_engine_default("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  // The engine's watch on the system's memory wakes every few seconds for the life of the
  // program and reads its figures a byte at a time; the web and network processes keep the
  // limits set on the context, and one small page has little to give back anyway.
  gtk::set_engine_default("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1");
  // Either one makes the engine serve an inspector of the page on a TCP port, where any local
  // user could run script in the page and call every command. A user may have one set for
  // other work; the programs started on the user's behalf still get it.
  gtk::withhold_from_engine("WEBKIT_INSPECTOR_SERVER");
  gtk::withhold_from_engine("WEBKIT_INSPECTOR_HTTP_SERVER");
}

std::string run_shell(ShellHooks hooks, AppContext context, InstanceGuard guard) {
  bool started = false;
  {
    // Never while the input listener sets up its own connections: see display_setup.h.
    const auto setup = x11::hold_display_setup();
    started = gtk_init_check(nullptr, nullptr);
  }
  if (!started) {
    const char* display = g_getenv("DISPLAY");
    return std::string("cannot open the X display") + (display && *display
                                                           ? std::string(" ") + display
                                                           : std::string(" (DISPLAY is not set)"));
  }
  static gtk::Shell shell;
  g_shell = &shell;
  shell.hooks = std::move(hooks);
  shell.context = std::move(context);
  shell.guard = std::move(guard);
  g_set_application_name(shell.context.identity.product_name.c_str());

  const AutostartEntry autostart{
      shell.context.identity.identifier + ".desktop", shell.context.identity.product_name,
      shell.hooks.autostart_executable, shell.context.identity.identifier,
      shell.context.identity.description};
  shell.app = gtk::make_app_handle(autostart);
  if (shell.hooks.make_command_handler)
    shell.commands = shell.hooks.make_command_handler(shell.app);
  if (shell.guard.listener)
    g_unix_fd_add(shell.guard.listener.get(), G_IO_IN, gtk::on_instance_connection, nullptr);
  // From here the toolkit's display is open, and the toolkit has set its own handler for a lost
  // connection, which would end the process without saving anything.
  x11::end_on_lost_display(shell.hooks.on_session_end);
  for (const int sig : {SIGTERM, SIGHUP, SIGINT}) g_unix_signal_add(sig, on_end_signal, nullptr);
  set_default_icons(shell.context.icon_pngs);

  // Once the loop runs: the windows first, then the setup hook.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      +[](gpointer) -> gboolean {
        for (const auto& config : g_shell->context.windows) {
          if (auto r = gtk::create_window(config); !r) {
            write_diagnostic_line(DiagnosticStream::Err,
                                  "failed to create window " + config.label + ": " + r.error());
            _exit(101);
          }
        }
        return run_setup(nullptr);
      },
      nullptr, nullptr);
  gtk_main();

  // The main thread keeps the main context through the teardown, so that what it hands to the
  // main thread from here on still runs at once instead of waiting for a loop that has ended.
  g_main_context_acquire(nullptr);
  // The exit request: close the windows (their web processes follow) and end with its status.
  for (auto& [label, w] : shell.windows)
    if (w->window) gtk_widget_destroy(w->window);
  release_single_instance(shell.guard);
  std::fflush(nullptr);
  _exit(shell.exit_status);
}

}  // namespace pb::platform
