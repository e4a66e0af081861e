// The desktop shell on GTK 3 and WebKitGTK 4.1: the configured windows with their webviews, the
// pressborne:// scheme serving the embedded page, the page's command and event bridge, the
// application handle, the single-instance hand-over and the exit request.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/autostart.h"
#include "platform/diagnostic_line.h"
#include "platform/linux/display_setup.h"
#include "platform/linux/engine_environment.h"
#include "platform/linux/lost_display.h"
#include "platform/linux/main_thread.h"
#include "platform/linux/page_origin.h"
#include "platform/linux/tray.h"
#include "platform/shell.h"

namespace pb::platform {

namespace {

constexpr const char* kScheme = "pressborne";
constexpr const char* kHost = "localhost";
// Where the web engine's processes start to give memory back (at a third of it, harder at half).
constexpr unsigned kWebMemoryLimitMb = 150;

struct Window {
  WindowConfig config;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::atomic<bool> shown{false};  // follows the widget's show and hide; read from any thread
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
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
  int exit_status = 0;
};

Shell* g_shell = nullptr;  // the one shell of the process; touched on the main thread only

std::string quote_json(std::string_view s) {
  return nlohmann::json(std::string(s))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Window* find_window(std::string_view label) {
  auto it = g_shell->windows.find(label);
  return it == g_shell->windows.end() ? nullptr : it->second.get();
}

// ---------------------------------------------------------------- the page files

void serve_request(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  g_autofree char* unescaped = g_uri_unescape_string(path ? path : "", nullptr);
  const std::string request_path = unescaped ? unescaped : "";
  auto file = serve_page_file(g_shell->context.page_files, request_path,
                              g_shell->context.content_security_policy);
  if (!file) {
    g_autoptr(GError) err =
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", request_path.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    return;
  }
  const gsize size = file->body.size();
  auto* body = new std::string(std::move(file->body));
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
      body->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& h : file->headers)
    soup_message_headers_append(headers, h.name.c_str(), h.value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes them over
  webkit_uri_scheme_response_set_content_type(response, file->content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
}

// ---------------------------------------------------------------- commands from the page

// The one-time answer of a page call. Whoever answers first wins; an invocation dropped without
// an answer is rejected when its last holder lets go, so the page's promise always settles.
struct PendingCall {
  std::string name;
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* js = nullptr;
  std::atomic<bool> answered{false};

  PendingCall(std::string n, WebKitScriptMessageReply* r, JSCContext* c)
      : name(std::move(n)),
        reply(webkit_script_message_reply_ref(r)),
        js(JSC_CONTEXT(g_object_ref(c))) {}
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
  ~PendingCall() {
    const bool unanswered = !answered.exchange(true);
    auto* r = reply;
    auto* c = js;
    std::string text = "command " + name + " was not answered";
    gtk::run_on_main([r, c, unanswered, text] {
      if (unanswered) webkit_script_message_reply_return_error_message(r, text.c_str());
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }
};

void answer_value(const std::shared_ptr<PendingCall>& call, std::string json) {
  if (call->answered.exchange(true)) return;
  gtk::run_on_main([call, json = std::move(json)] {
    g_autoptr(JSCValue) value = jsc_value_new_from_json(call->js, json.c_str());
    if (JSCException* ex = jsc_context_get_exception(call->js)) {
      (void)ex;
      jsc_context_clear_exception(call->js);
      g_clear_object(&value);
    }
    if (value) {
      webkit_script_message_reply_return_value(call->reply, value);
    } else {
      const std::string text = "command " + call->name + " gave an unreadable reply";
      webkit_script_message_reply_return_error_message(call->reply, text.c_str());
    }
  });
}

void answer_error(const std::shared_ptr<PendingCall>& call, std::string text) {
  if (call->answered.exchange(true)) return;
  gtk::run_on_main([call, text = std::move(text)] {
    webkit_script_message_reply_return_error_message(call->reply, text.c_str());
  });
}

std::string js_property(JSCValue* object, const char* name, bool as_json) {
  g_autoptr(JSCValue) v = jsc_value_object_get_property(object, name);
  std::string out;
  if (v) {
    if (as_json) {
      g_autofree char* s = jsc_value_to_json(v, 0);
      out = s ? s : "null";
    } else if (jsc_value_is_string(v)) {
      g_autofree char* s = jsc_value_to_string(v);
      out = s ? s : "";
    }
  }
  return out;
}

gboolean on_page_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                      gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  if (!gtk::is_own_page_origin(webkit_web_view_get_uri(view))) {
    webkit_script_message_reply_return_error_message(reply,
                                                     "calls are accepted only from the "
                                                     "program's own page");
    return TRUE;
  }
  if (!jsc_value_is_object(message)) {
    webkit_script_message_reply_return_error_message(reply, "a call needs {cmd, args}");
    return TRUE;
  }
  const std::string name = js_property(message, "cmd", false);
  const std::string args = js_property(message, "args", true);
  auto call = std::make_shared<PendingCall>(name, reply, jsc_value_get_context(message));
  Invocation inv{name, args, [call](std::string json) { answer_value(call, std::move(json)); },
                 [call](std::string text) { answer_error(call, std::move(text)); }};
  const bool handled = g_shell->commands && g_shell->commands(std::move(inv));
  if (!handled) answer_error(call, "command " + name + " not found");
  return TRUE;
}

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
      !gtk::is_own_page_origin(webkit_uri_request_get_uri(request))) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// ---------------------------------------------------------------- windows

WebKitWebContext* web_context() {
  static WebKitWebContext* context = [] {
    const std::string id = g_shell->context.identity.identifier;
    g_autofree gchar* data_dir = g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr);
    g_autofree gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr);
    g_autoptr(WebKitWebsiteDataManager) data = webkit_website_data_manager_new(
        "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
    // One small local page: no cache of pages visited before is of use, and the web and network
    // processes are asked to give memory back long before the system's own limit.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, kWebMemoryLimitMb);
    webkit_website_data_manager_set_memory_pressure_settings(pressure);
    WebKitWebContext* c =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                        "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    webkit_web_context_set_cache_model(c, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(c, kScheme, serve_request, nullptr, nullptr);
    return c;
  }();
  return context;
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

void follow_page_background(Window& w) {
  webkit_web_view_evaluate_javascript(
      w.view, kPageBackgroundScript, -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<Window*>(data);
        g_autoptr(JSCValue) value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (!value || !jsc_value_is_string(value) || !self->view) return;
        g_autofree char* text = jsc_value_to_string(value);
        GdkRGBA colour;
        if (text && gdk_rgba_parse(&colour, text))
          webkit_web_view_set_background_color(self->view, &colour);
      },
      &w);
}

std::expected<void, std::string> create_window(const WindowConfig& config) {
  auto w = std::make_unique<Window>();
  w->config = config;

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
  w->view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(),
                                   "user-content-manager", ucm, "settings", settings, nullptr));
  g_signal_connect(ucm, "script-message-with-reply-received::pressborne", G_CALLBACK(on_page_call),
                   w->view);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(
      w->view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer d) {
        if (e != WEBKIT_LOAD_FINISHED || !gtk::is_own_page_origin(webkit_web_view_get_uri(v)))
          return;
        follow_page_background(*static_cast<Window*>(d));
        write_diagnostic_line(DiagnosticStream::Out, "[shell] page loaded");
      }),
      w.get());
  g_signal_connect(w->view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* err,
                                  gpointer) -> gboolean {
                     write_diagnostic_line(DiagnosticStream::Err,
                                           std::string("[shell] page load failed: ") +
                                               (uri ? uri : "") + ": " + err->message);
                     return FALSE;
                   }),
                   nullptr);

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
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  gtk_widget_show(GTK_WIDGET(w->view));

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
                     if (self->view && gtk::is_own_page_origin(webkit_web_view_get_uri(self->view)))
                       follow_page_background(*self);
                   }),
                   raw);

  const std::string uri = std::string(kScheme) + "://" + kHost + "/" +
                          (config.page.starts_with('/') ? config.page.substr(1) : config.page);
  webkit_web_view_load_uri(w->view, uri.c_str());
  if (config.visible) gtk_widget_show(w->window);
  g_shell->windows.emplace(config.label, std::move(w));
  return {};
}

bool window_minimized(GtkWidget* window) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
}

// Runs a window operation on the main thread, at once, and hands back its result.
Status with_window(std::string_view label, std::function<void(Window&)> op) {
  Status result;
  const std::string name(label);
  gtk::run_on_main_and_wait([&] {
    Window* w = find_window(name);
    if (!w || !w->window) {
      result = std::unexpected("no window " + name);
      return;
    }
    op(*w);
  });
  return result;
}

void request_exit(int status) {
  gtk::run_on_main([status] {
    g_shell->exit_status = status;
    gtk_main_quit();
  });
}

void emit_to_pages(std::string event, std::string payload) {
  gtk::run_on_main([event = std::move(event), payload = std::move(payload)] {
    const std::string script = "window.__pressborne_dispatch && window.__pressborne_dispatch(" +
                               quote_json(event) + ", " + payload + ")";
    for (auto& [label, w] : g_shell->windows) {
      if (!w->view || !gtk::is_own_page_origin(webkit_web_view_get_uri(w->view))) continue;
      webkit_web_view_evaluate_javascript(w->view, script.c_str(),
                                          static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  });
}

AppHandle make_app_handle(const AutostartEntry& autostart) {
  AppHandle app;
  app.has_tray = [](std::string_view id) {
    bool found = false;
    gtk::run_on_main_and_wait([&] { found = gtk::has_tray_icon(id); });
    return found;
  };
  app.set_tray_tooltip = [](std::string_view id, std::string_view text) {
    Status result;
    gtk::run_on_main_and_wait([&] { result = gtk::set_tray_tooltip(id, text); });
    return result;
  };
  app.tray_shown = [](std::string_view id) {
    bool shown = false;
    gtk::run_on_main_and_wait([&] { shown = gtk::tray_icon_shown(id); });
    return shown;
  };
  app.emit = [](std::string_view event, std::string_view payload) -> Status {
    emit_to_pages(std::string(event), std::string(payload));
    return {};
  };
  app.has_window = [](std::string_view label) {
    bool found = false;
    gtk::run_on_main_and_wait([&] { found = find_window(label) != nullptr; });
    return found;
  };
  app.is_visible = [](std::string_view label) -> std::expected<bool, std::string> {
    bool visible = false;
    auto r = with_window(label, [&](Window& w) { visible = gtk_widget_get_visible(w.window); });
    if (!r) return std::unexpected(r.error());
    return visible;
  };
  // The windows are all made before any other thread starts, so the lookup needs no lock.
  app.is_shown = [](std::string_view label) {
    const Window* w = find_window(label);
    return w && w->shown.load();
  };
  app.show = [](std::string_view label) {
    return with_window(label, [](Window& w) { gtk_widget_show(w.window); });
  };
  app.hide = [](std::string_view label) {
    return with_window(label, [](Window& w) { gtk_widget_hide(w.window); });
  };
  app.unminimize = [](std::string_view label) {
    return with_window(label, [](Window& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
  };
  app.set_focus = [](std::string_view label) {
    return with_window(label, [](Window& w) {
      if (!gtk_widget_get_visible(w.window) || window_minimized(w.window)) return;
      gtk_window_present_with_time(GTK_WINDOW(w.window), gtk_get_current_event_time());
    });
  };
  app.exit = [](int status) { request_exit(status); };
  app.autostart_enable = [autostart] { return platform::autostart_enable(autostart); };
  app.autostart_disable = [autostart] { return platform::autostart_disable(autostart); };
  app.autostart_is_enabled = [autostart] { return platform::autostart_is_enabled(autostart); };
  return app;
}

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

// ---------------------------------------------------------------- the single-instance hand-over

void end_hand_over(HandOver* h) {
  if (h->watch) g_source_remove(h->watch);
  if (h->deadline) g_source_remove(h->deadline);
  std::erase_if(g_shell->hand_overs, [h](const auto& p) { return p.get() == h; });
}

gboolean on_peer_readable(gint, GIOCondition, gpointer data) {
  auto* h = static_cast<HandOver*>(data);
  auto got = read_instance_peer(h->peer);
  if (got && !*got) return G_SOURCE_CONTINUE;
  // A later start handed over its command line; an unreadable one is dropped.
  std::optional<InstanceMessage> message;
  if (got) message = std::move(*got);
  h->watch = 0;  // removed by this return
  end_hand_over(h);
  if (message && g_shell->hooks.on_second_instance)
    g_shell->hooks.on_second_instance(g_shell->app, std::move(*message));
  return G_SOURCE_REMOVE;
}

gboolean on_peer_too_slow(gpointer data) {
  auto* h = static_cast<HandOver*>(data);
  h->deadline = 0;  // removed by this return
  end_hand_over(h);
  return G_SOURCE_REMOVE;
}

gboolean on_instance_connection(gint, GIOCondition, gpointer) {
  // A few at a time: the source fires again while more are pending, and a failing accept (no
  // descriptors left) cannot keep the loop here.
  for (int i = 0; i < 16; ++i) {
    auto peer = accept_instance_peer(g_shell->guard);
    if (!peer) continue;  // refused (another user) or failed: nothing to read
    std::optional<InstancePeer>& pending = *peer;
    if (!pending) break;
    auto h = std::make_unique<HandOver>();
    h->peer = std::move(*pending);
    h->watch = g_unix_fd_add(h->peer.connection.get(),
                             static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                             on_peer_readable, h.get());
    h->deadline =
        g_timeout_add(static_cast<guint>(kPeerTimeLimit.count()), on_peer_too_slow, h.get());
    g_shell->hand_overs.push_back(std::move(h));
  }
  return G_SOURCE_CONTINUE;
}

// ---------------------------------------------------------------- the end of the session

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
  static Shell shell;
  g_shell = &shell;
  shell.hooks = std::move(hooks);
  shell.context = std::move(context);
  shell.guard = std::move(guard);
  g_set_application_name(shell.context.identity.product_name.c_str());

  const AutostartEntry autostart{
      shell.context.identity.identifier + ".desktop", shell.context.identity.product_name,
      shell.hooks.autostart_executable, shell.context.identity.identifier,
      shell.context.identity.description};
  shell.app = make_app_handle(autostart);
  if (shell.hooks.make_command_handler)
    shell.commands = shell.hooks.make_command_handler(shell.app);
  if (shell.guard.listener)
    g_unix_fd_add(shell.guard.listener.get(), G_IO_IN, on_instance_connection, nullptr);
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
          if (auto r = create_window(config); !r) {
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
