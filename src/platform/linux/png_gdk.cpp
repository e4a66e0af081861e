// PNG decoding through gdk-pixbuf.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

#include "platform/image.h"

namespace pb::platform {

std::expected<Image, std::string> decode_png(std::string_view png) {
  // The loader is fixed to PNG, so data of any other image format fails instead of being decoded.
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return std::unexpected("no PNG loader");
  g_autoptr(GError) err = nullptr;
  const bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                          png.size(), &err) &&
                  gdk_pixbuf_loader_close(loader, &err);
  if (!ok) {
    std::string why = err ? err->message : "PNG decoding failed";
    // Closed again so the loader is finished before it is freed, whether the write or the close
    // failed.
    gdk_pixbuf_loader_close(loader, nullptr);
    return std::unexpected(why);
  }
  // Owned by the loader.
  GdkPixbuf* pix = gdk_pixbuf_loader_get_pixbuf(loader);
  if (!pix) return std::unexpected("PNG decoding gave no image");
  // An image without alpha gets an opaque alpha channel, so every pixel is four bytes.
  g_autoptr(GdkPixbuf) rgba = gdk_pixbuf_get_has_alpha(pix)
                                  ? GDK_PIXBUF(g_object_ref(pix))
                                  : gdk_pixbuf_add_alpha(pix, FALSE, 0, 0, 0);
  Image img;
  img.width = gdk_pixbuf_get_width(rgba);
  img.height = gdk_pixbuf_get_height(rgba);
  const auto row_bytes = static_cast<std::size_t>(img.width) * 4;
  img.rgba.resize(row_bytes * static_cast<std::size_t>(img.height));
  // Pixbuf rows may be padded past width times four, so each row is copied on its own and the
  // padding dropped.
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(rgba));
  const guchar* px = gdk_pixbuf_read_pixels(rgba);
  for (std::size_t y = 0; y < static_cast<std::size_t>(img.height); ++y)
    std::memcpy(img.rgba.data() + y * row_bytes, px + y * stride, row_bytes);
  return img;
}

}  // namespace pb::platform
