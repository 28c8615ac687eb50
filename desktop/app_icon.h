// The application's icon, rendered from its SVG at build time into PNGs of a few sizes and
// compiled into the program: the default icon of every window, and the About dialog's logo.
// Main thread only (GdkPixbuf objects are not shared between threads here).
#pragma once

#include <span>

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace vyn::desktop {

struct IconImage {
  int size;  // width and height in pixels
  std::span<const unsigned char> png;
};

// Generated at build time: the images, smallest first.
std::span<const IconImage> embedded_icon_images();

// The image of exactly `size` pixels as a new reference, or null when there is none.
GdkPixbuf* app_icon(int size);

// Every size; the caller frees it with g_list_free_full(list, g_object_unref).
GList* app_icon_list();

// Makes the icons the default of every window of the process.
void install_default_icon();

}  // namespace vyn::desktop
