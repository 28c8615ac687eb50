// On an X server without a compositing manager, the spot a menu (or any popup) covered is
// exposed when it closes, and the web view does not draw it again by itself: a grey rectangle
// stays over the page until something else repaints there. This asks every window of the
// application to draw itself again whenever a popup of the process goes away.
// Main thread only; install once per process (later calls do nothing).
#pragma once

#include <gtk/gtk.h>

namespace vyn::desktop {

void repaint_after_popups(GtkApplication* app);

}  // namespace vyn::desktop
