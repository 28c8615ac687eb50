/*
 * Decodes the PNG icons compiled into the program into GdkPixbufs, either the one image of a given
 * size or every size as a list that becomes the default icon of all windows. Each decode makes a
 * fresh pixbuf that the caller owns.
 */
#include "desktop/app_icon.h"

#include <gtk/gtk.h>

namespace vyn::desktop {

namespace {

GdkPixbuf* decode(const IconImage& image) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  // Both the write and the close must succeed. The loader's pixbuf is only borrowed, so it takes
  // its own reference before the loader is released.
  if (gdk_pixbuf_loader_write(loader, image.png.data(), image.png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf != nullptr) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

}  // namespace

GdkPixbuf* app_icon(int size) {
  for (const auto& image : embedded_icon_images()) {
    if (image.size == size) return decode(image);
  }
  return nullptr;
}

GList* app_icon_list() {
  GList* list = nullptr;
  for (const auto& image : embedded_icon_images()) {
    if (GdkPixbuf* pixbuf = decode(image)) list = g_list_append(list, pixbuf);
  }
  return list;
}

void install_default_icon() {
  GList* icons = app_icon_list();
  gtk_window_set_default_icon_list(icons);
  // Setting the default list takes its own hold on the icons, so this function's references and
  // the list are freed straight away.
  g_list_free_full(icons, g_object_unref);
}

}  // namespace vyn::desktop
