// PNG decoding through gdk-pixbuf.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

#include "platform/image.h"

namespace pb::platform {

std::expected<Image, std::string> decode_png(std::string_view png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return std::unexpected("no PNG loader");
  GError* err = nullptr;
  const bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                          png.size(), &err) &&
                  gdk_pixbuf_loader_close(loader, &err);
  if (!ok) {
    std::string why = err ? err->message : "PNG decoding failed";
    if (err) g_error_free(err);
    gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return std::unexpected(why);
  }
  GdkPixbuf* pix = gdk_pixbuf_loader_get_pixbuf(loader);
  if (!pix) {
    g_object_unref(loader);
    return std::unexpected("PNG decoding gave no image");
  }
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pix) ? GDK_PIXBUF(g_object_ref(pix))
                                                  : gdk_pixbuf_add_alpha(pix, FALSE, 0, 0, 0);
  Image img;
  img.width = gdk_pixbuf_get_width(rgba);
  img.height = gdk_pixbuf_get_height(rgba);
  img.rgba.resize(static_cast<std::size_t>(img.width) * img.height * 4);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* px = gdk_pixbuf_read_pixels(rgba);
  for (int y = 0; y < img.height; ++y)
    std::memcpy(img.rgba.data() + static_cast<std::size_t>(y) * img.width * 4, px + y * stride,
                static_cast<std::size_t>(img.width) * 4);
  g_object_unref(rgba);
  g_object_unref(loader);
  return img;
}

}  // namespace pb::platform
