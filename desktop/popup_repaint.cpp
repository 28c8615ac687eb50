#include "desktop/popup_repaint.h"

namespace vyn::desktop {

namespace {

gboolean repaint_windows(gpointer app) {
  for (GList* it = gtk_application_get_windows(GTK_APPLICATION(app)); it != nullptr; it = it->next) {
    gtk_widget_queue_draw(GTK_WIDGET(it->data));
  }
  return G_SOURCE_REMOVE;
}

gboolean on_unmap(GSignalInvocationHint*, guint count, const GValue* values, gpointer app) {
  if (count < 1) return TRUE;
  auto* widget = static_cast<GtkWidget*>(g_value_get_object(&values[0]));
  if (GTK_IS_WINDOW(widget) && gtk_window_get_window_type(GTK_WINDOW(widget)) == GTK_WINDOW_POPUP) {
    // After the unmap has reached the X server, so that the exposed spot is drawn over.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, repaint_windows, g_object_ref(app), g_object_unref);
  }
  return TRUE;  // stay installed
}

}  // namespace

void repaint_after_popups(GtkApplication* app) {
  static bool installed = false;
  if (installed) return;
  installed = true;
  guint unmap = g_signal_lookup("unmap", GTK_TYPE_WIDGET);
  // The hook holds the first application for the life of the process.
  g_signal_add_emission_hook(unmap, 0, on_unmap, g_object_ref(app), g_object_unref);
}

}  // namespace vyn::desktop
