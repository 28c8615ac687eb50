/*
 * Wraps a web view in a vertical box with a hidden error bar above it, and reloads the page
 * whenever its web process ends. A Recovery record, owned by the box through its object data,
 * holds the view, the bar and the time of the last reload. An end within the quick-repeat window
 * after a reload shows the bar instead, and the bar's button reloads and hides it again. The
 * accessors find that record through the box.
 */
#include "desktop/page_recovery.h"

namespace vyn::desktop {

namespace {

constexpr const char* kStateKey = "vyn-page-recovery";

struct Recovery {
  WebKitWebView* view = nullptr;
  GtkInfoBar* message = nullptr;
  gint64 last_reload = 0;  // monotonic microseconds; 0 before the first
};

void reload(Recovery* recovery) {
  // Stamped before the reload starts, so an end during the reload itself counts as soon after it.
  recovery->last_reload = g_get_monotonic_time();
  gtk_widget_hide(GTK_WIDGET(recovery->message));
  webkit_web_view_reload(recovery->view);
}

void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto* recovery = static_cast<Recovery*>(data);
  // A first end always reloads, since last_reload is still 0. With a reload at t and an end at t +
  // 5 s, 5,000,000 < 20,000,000 and the bar is shown; an end at t + 30 s reloads again.
  bool soon_after_reload = recovery->last_reload != 0 &&
                           g_get_monotonic_time() - recovery->last_reload < kQuickRepeatMicroseconds;
  if (soon_after_reload) {
    gtk_widget_show(GTK_WIDGET(recovery->message));
    return;
  }
  reload(recovery);
}

void on_response(GtkInfoBar*, gint, gpointer data) { reload(static_cast<Recovery*>(data)); }

}  // namespace

GtkWidget* recovering_page_box(WebKitWebView* view) {
  auto* recovery = new Recovery{view, GTK_INFO_BAR(gtk_info_bar_new()), 0};
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // The record is freed when the box is destroyed, not when the view or the bar goes.
  g_object_set_data_full(G_OBJECT(box), kStateKey, recovery,
                         [](gpointer p) { delete static_cast<Recovery*>(p); });

  gtk_info_bar_set_message_type(recovery->message, GTK_MESSAGE_ERROR);
  GtkWidget* text = gtk_label_new(kPageStoppedAgainText);
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(recovery->message)), text);
  gtk_info_bar_add_button(recovery->message, kReloadLabel, GTK_RESPONSE_OK);
  gtk_widget_show_all(GTK_WIDGET(recovery->message));
  // Keeps a later gtk_widget_show_all on the window from revealing the bar; only reload and
  // on_terminated change its visibility.
  gtk_widget_set_no_show_all(GTK_WIDGET(recovery->message), TRUE);
  gtk_widget_hide(GTK_WIDGET(recovery->message));
  g_signal_connect(recovery->message, "response", G_CALLBACK(on_response), recovery);

  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(recovery->message), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
  // The signal stops with the view; the state goes with the box, which outlives the view's
  // signals only while it holds the view.
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), recovery);
  return box;
}

namespace {
Recovery* recovery_of(GtkWidget* box) {
  return static_cast<Recovery*>(g_object_get_data(G_OBJECT(box), kStateKey));
}
}  // namespace

GtkInfoBar* page_stopped_message(GtkWidget* box) {
  Recovery* recovery = recovery_of(box);
  return recovery != nullptr ? recovery->message : nullptr;
}

void forget_page_reloads(GtkWidget* box) {
  if (Recovery* recovery = recovery_of(box)) recovery->last_reload = 0;
}

}  // namespace vyn::desktop
