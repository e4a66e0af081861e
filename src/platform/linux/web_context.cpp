// The engine's one context: where the page keeps its storage, how much memory the engine's
// processes may hold, and the pressborne:// scheme that serves the embedded page files.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "platform/linux/shell_state.h"

namespace pb::platform::gtk {

namespace {

// Where the web engine's processes start to give memory back (at a third of it, harder at half).
constexpr unsigned kWebMemoryLimitMb = 150;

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

}  // namespace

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

}  // namespace pb::platform::gtk
