// The configured windows: each a toplevel holding one web view that shows only the program's own
// page, painted in the page's background before the page's first frame.
#include <gtk/gtk.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/diagnostic_line.h"
#include "platform/linux/main_thread.h"
#include "platform/linux/page_origin.h"
#include "platform/linux/shell_state.h"

namespace pb::platform::gtk {

namespace {

// Nothing but the program's own page is ever shown in a window.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
      !is_own_page_origin(webkit_uri_request_get_uri(request))) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// The panel is no browser: a right click on the page offers nothing (Back, Forward and Reload
// would only reach the one page again), and in a text field only the editing it needs.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                         WebKitHitTestResult* hit, gpointer) {
  if (!webkit_hit_test_result_context_is_editable(hit)) return TRUE;
  std::vector<WebKitContextMenuItem*> others;
  for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    if (action != WEBKIT_CONTEXT_MENU_ACTION_CUT && action != WEBKIT_CONTEXT_MENU_ACTION_COPY &&
        action != WEBKIT_CONTEXT_MENU_ACTION_PASTE)
      others.push_back(item);
  }
  for (WebKitContextMenuItem* item : others) webkit_context_menu_remove(menu, item);
  return webkit_context_menu_get_n_items(menu) == 0;
}

gboolean on_window_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<Window*>(data);
  WindowEvent ev{self->config.label, WindowEventKind::CloseRequested, false};
  if (g_shell->hooks.on_window_event) g_shell->hooks.on_window_event(g_shell->app, ev);
  return ev.prevent_close;
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<Window*>(data);
  WindowEvent ev{self->config.label, WindowEventKind::Other, false};
  if (g_shell->hooks.on_window_event) g_shell->hooks.on_window_event(g_shell->app, ev);
  self->window = nullptr;
  self->view = nullptr;
}

// The page's own background, as the colour the view paints before the page's first frame: a
// window shown for the first time, or again after it was hidden, then never flashes a colour
// the page does not have (white under the dark theme). Read through a canvas, since the style
// may give the colour in a form GDK cannot parse.
constexpr const char* kPageBackgroundScript =
    "(() => { const c = document.createElement('canvas'); c.width = c.height = 1;"
    " const g = c.getContext('2d'); g.fillStyle = getComputedStyle(document.body).backgroundColor;"
    " g.fillRect(0, 0, 1, 1); const d = g.getImageData(0, 0, 1, 1).data;"
    " return `rgb(${d[0]},${d[1]},${d[2]})`; })()";

void reveal(Window& w);

void follow_page_background(Window& w) {
  webkit_web_view_evaluate_javascript(
      w.view, kPageBackgroundScript, -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<Window*>(data);
        g_autoptr(JSCValue) value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (self->view != WEBKIT_WEB_VIEW(source)) return;  // a view since let go
        g_autofree char* text =
            value && jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
        GdkRGBA colour;
        if (text && gdk_rgba_parse(&colour, text)) {
          webkit_web_view_set_background_color(self->view, &colour);
          self->background = colour;
        }
        if (self->show_pending) reveal(*self);
      },
      &w);
}

}  // namespace

Window* find_window(std::string_view label) {
  auto it = g_shell->windows.find(label);
  return it == g_shell->windows.end() ? nullptr : it->second.get();
}

namespace {

// How long a hidden panel keeps its page. Opening the panel again within it takes a frame
// (about 0.05 s); after it, the page is made anew (about 0.7 s) and the engine's web process
// with it, which is most of what the program holds while hidden. A user who looks at the panel
// a few times in a row meets the short wait once.
constexpr guint kReleaseAfterSeconds = 10 * 60;

std::string page_uri(const WindowConfig& config) {
  return std::string(kScheme) + "://" + kHost + "/" +
         (config.page.starts_with('/') ? config.page.substr(1) : config.page);
}

void reveal(Window& w) {
  w.show_pending = false;
  GtkWindow* win = GTK_WINDOW(w.window);
  if (w.placement) {
    gtk_window_move(win, w.placement->x, w.placement->y);
    gtk_window_resize(win, w.placement->width, w.placement->height);
  }
  gtk_widget_show(w.window);
  // The show was asked for by a tray click or a later start that has since passed; the focus
  // that went with it is given now.
  gtk_window_present(win);
}

void on_page_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED || !is_own_page_origin(webkit_web_view_get_uri(view))) return;
  auto* w = static_cast<Window*>(data);
  w->page_ready = true;
  write_diagnostic_line(DiagnosticStream::Out, "[shell] page loaded");
  replay_kept_events(view);
  follow_page_background(*w);
}

void release_view(Window& w) {
  if (w.release_timer) g_source_remove(w.release_timer);
  w.release_timer = 0;
  if (!w.view) return;
  WebKitWebView* view = w.view;
  w.view = nullptr;
  w.page_ready = false;
  gtk_widget_destroy(GTK_WIDGET(view));
  // What the page and its engine objects held in this process goes back to the system, not
  // only to the allocator.
  malloc_trim(0);
}

void on_web_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                          gpointer data) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto* w = static_cast<Window*>(data);
  const bool shown = gtk_widget_get_visible(w->window) || w->show_pending;
  write_diagnostic_line(
      DiagnosticStream::Err,
      std::string("[shell] the page's web process ended (") +
          (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "over its memory limit"
                                                              : "crashed or killed") +
          "): the page is made again " + (shown ? "now" : "at the next show"));
  w->page_ready = false;
  if (shown) {
    webkit_web_view_reload(view);
    return;
  }
  // Not from inside the view's own signal: it goes once the signal has returned.
  g_idle_add(
      +[](gpointer d) -> gboolean {
        auto* self = static_cast<Window*>(d);
        if (self->window && !gtk_widget_get_visible(self->window) && !self->show_pending)
          release_view(*self);
        return G_SOURCE_REMOVE;
      },
      w);
}

Status make_view(Window& w) {
  g_autoptr(WebKitUserContentManager) ucm = webkit_user_content_manager_new();
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "pressborne",
                                                                              nullptr)) {
    return std::unexpected("the page bridge could not be registered");
  }
  // Drawn without the GL compositor: on this software-rendered display it costs memory in every
  // process and delays the first frame of a show, and the page has nothing to accelerate.
  g_autoptr(WebKitSettings) settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  w.view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(),
                                   "user-content-manager", ucm, "settings", settings, nullptr));
  if (w.background) webkit_web_view_set_background_color(w.view, &*w.background);
  g_signal_connect(ucm, "script-message-with-reply-received::pressborne", G_CALLBACK(on_page_call),
                   w.view);
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(w.view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(on_page_loaded), &w);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_web_process_ended), &w);
  g_signal_connect(w.view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* err,
                                  gpointer) -> gboolean {
                     write_diagnostic_line(DiagnosticStream::Err,
                                           std::string("[shell] page load failed: ") +
                                               (uri ? uri : "") + ": " + err->message);
                     return FALSE;
                   }),
                   nullptr);
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  gtk_widget_show(GTK_WIDGET(w.view));
  webkit_web_view_load_uri(w.view, page_uri(w.config).c_str());
  return {};
}

}  // namespace

Status create_window(const WindowConfig& config) {
  auto w = std::make_unique<Window>();
  w->config = config;
  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w->window);
  // The view covers the whole window: the window itself paints nothing, so the theme's light
  // colour never shows before the page's first frame.
  gtk_widget_set_app_paintable(w->window, TRUE);
  gtk_widget_set_name(w->window, config.label.c_str());
  gtk_window_set_role(win, config.label.c_str());
  gtk_window_set_title(win, config.title.c_str());
  gtk_window_set_default_size(win, config.width, config.height);
  gtk_window_set_resizable(win, config.resizable);
  gtk_window_set_decorated(win, config.decorated);
  gtk_window_set_skip_taskbar_hint(win, config.skip_taskbar);

  Window* raw = w.get();
  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_window_delete), raw);
  g_signal_connect(w->window, "destroy", G_CALLBACK(on_window_destroy), raw);
  g_signal_connect(
      w->window, "show",
      G_CALLBACK(+[](GtkWidget*, gpointer d) { static_cast<Window*>(d)->shown = true; }), raw);
  g_signal_connect(w->window, "hide", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                     auto* self = static_cast<Window*>(d);
                     self->shown = false;
                     // The theme may have changed while the panel was shown.
                     if (self->view && self->page_ready) follow_page_background(*self);
                   }),
                   raw);
  g_shell->windows.emplace(config.label, std::move(w));
  if (config.visible) show_window(*raw);
  return {};
}

// The page is made at the first show, and again at a show after it was let go: the window then
// appears once the page has loaded and its background colour is known, so that its first frame
// is never blank.
void show_window(Window& w) {
  if (w.release_timer) g_source_remove(w.release_timer);
  w.release_timer = 0;
  if (gtk_widget_get_visible(w.window)) return;
  if (!w.view) {
    if (auto made = make_view(w); !made) {
      write_diagnostic_line(DiagnosticStream::Err, "[shell] " + made.error());
      return;
    }
  }
  if (!w.page_ready) {
    w.show_pending = true;
    return;
  }
  reveal(w);
}

void hide_window(Window& w) {
  w.show_pending = false;
  // Read while the window is still mapped: once withdrawn, the window manager no longer says
  // where its frame is.
  if (gtk_widget_get_mapped(w.window)) {
    GdkRectangle at{};
    GtkWindow* win = GTK_WINDOW(w.window);
    gtk_window_get_position(win, &at.x, &at.y);
    gtk_window_get_size(win, &at.width, &at.height);
    w.placement = at;
  }
  gtk_widget_hide(w.window);
  if (w.view && !w.release_timer) {
    w.release_timer = g_timeout_add_seconds(
        kReleaseAfterSeconds,
        +[](gpointer d) -> gboolean {
          auto* self = static_cast<Window*>(d);
          self->release_timer = 0;  // removed by this return
          if (self->window && !gtk_widget_get_visible(self->window) && !self->show_pending)
            release_view(*self);
          return G_SOURCE_REMOVE;
        },
        &w);
  }
}

bool window_minimized(GtkWidget* window) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
}

Status with_window(std::string_view label, std::function<void(Window&)> op) {
  Status result;
  const std::string name(label);
  run_on_main_and_wait([&] {
    Window* w = find_window(name);
    if (!w || !w->window) {
      result = std::unexpected("no window " + name);
      return;
    }
    op(*w);
  });
  return result;
}

}  // namespace pb::platform::gtk
