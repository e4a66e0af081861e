/*
 * Decides whether an address belongs to the program's own page origin by parsing it with GLib and
 * checking scheme and host case-insensitively, with no port and no user part.
 */
#include "platform/linux/page_origin.h"

#include <glib.h>

namespace pb::platform::gtk {

bool is_own_page_origin(const char* uri) {
  if (!uri) return false;
  g_autoptr(GUri) parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  const bool ok = scheme && host && g_ascii_strcasecmp(scheme, "pressborne") == 0 &&
                  g_ascii_strcasecmp(host, "localhost") == 0 && g_uri_get_port(parsed) == -1 &&
                  g_uri_get_userinfo(parsed) == nullptr;
  return ok;
}

}  // namespace pb::platform::gtk
