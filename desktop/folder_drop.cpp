/*
 * Routes file drags on the web view to the page. The motion and drop handlers claim only drags
 * that offer "text/uri-list", and one DropState, owned by the view, tracks whether such a drag is
 * over the view and whether its dropped data is awaited. Leaves are put off to an idle callback
 * because GTK sends a leave right before a drop. A drop cancels that pending leave and asks for
 * the URIs, and the data handler turns them into a drop record. Each change reaches the page
 * through deliver.
 */
#include "desktop/folder_drop.h"

#include "desktop/launch_folders.h"

namespace vyn::desktop {

namespace {

// Runs in the page with `record` bound as an argument, and does nothing when the page has not set
// up its shell object.
constexpr std::string_view kDeliverBody =
    "if (window.vynShell) window.vynShell.deliverDrag(JSON.parse(record));";

struct DropState {
  bool inside = false;     // a drag of files is over the view
  bool awaiting = false;   // dropped; its data was asked for
  // Id of the idle source that will report a leave; 0 when none is pending.
  guint pending_leave = 0;
};

DropState* state_of(gpointer data) { return static_cast<DropState*>(data); }

void deliver(WebKitWebView* view, const nlohmann::json& record) {
  // Invalid UTF-8 in a path is replaced rather than thrown on, so an odd file name cannot abort
  // the delivery.
  std::string text = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "record", g_variant_new_string(text.c_str()));
  webkit_web_view_call_async_javascript_function(view, kDeliverBody.data(), kDeliverBody.size(),
                                                 g_variant_builder_end(&args), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

bool carries_files(GdkDragContext* context) {
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* it = gdk_drag_context_list_targets(context); it != nullptr; it = it->next) {
    if (GDK_POINTER_TO_ATOM(it->data) == uri_list) return true;
  }
  return false;
}

void cancel_leave(DropState* state) {
  if (state->pending_leave != 0) {
    g_source_remove(state->pending_leave);
    state->pending_leave = 0;
  }
}

struct LeaveJob {
  WebKitWebView* view;
  DropState* state;
};

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                   gpointer data) {
  auto* state = state_of(data);
  // Returning FALSE leaves other drags, such as text inside the page, to the web view's own
  // handler.
  if (!carries_files(context)) return FALSE;
  cancel_leave(state);
  if (!state->inside) {
    state->inside = true;
    deliver(WEBKIT_WEB_VIEW(widget), {{"kind", "enter"}});
  }
  // Copy is the only action offered, so the source is never told to delete what it dragged.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto* state = state_of(data);
  if (!state->inside) return;
  // Stopped so the web view sees no leave for a drag it never saw enter.
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK sends a leave just before a drop; only a leave with no drop after it is one.
  cancel_leave(state);
  state->pending_leave = g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer job_data) -> gboolean {
        auto* job = static_cast<LeaveJob*>(job_data);
        job->state->pending_leave = 0;
        job->state->inside = false;
        deliver(job->view, {{"kind", "leave"}});
        return G_SOURCE_REMOVE;
      },
      new LeaveJob{WEBKIT_WEB_VIEW(widget), state},
      [](gpointer job_data) { delete static_cast<LeaveJob*>(job_data); });
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* state = state_of(data);
  // A drop of a drag that on_motion did not claim belongs to the web view.
  if (!state->inside) return FALSE;
  cancel_leave(state);
  state->awaiting = true;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
             guint, guint time, gpointer data) {
  auto* state = state_of(data);
  // Data this shell did not ask for, such as a drag inside the page, passes on to the web view.
  if (!state->awaiting) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  state->awaiting = false;
  state->inside = false;
  std::vector<std::string> uris;
  if (gchar** list = gtk_selection_data_get_uris(selection)) {
    for (gchar** uri = list; *uri != nullptr; ++uri) uris.emplace_back(*uri);
    g_strfreev(list);
  }
  deliver(WEBKIT_WEB_VIEW(widget), drop_record(uris));
  // Nothing was moved or deleted: the drop only names folders.
  gtk_drag_finish(context, TRUE, FALSE, time);
}

}  // namespace

nlohmann::json drop_record(const std::vector<std::string>& uris) {
  nlohmann::json paths = nlohmann::json::array();
  for (const auto& uri : uris) {
    if (auto path = file_url_path(uri)) paths.push_back(path->string());
  }
  return {{"kind", "drop"}, {"paths", std::move(paths)}};
}

void route_folder_drops(WebKitWebView* view) {
  auto* state = new DropState();
  // Tied to the view, so any pending leave is cancelled and the state freed when the view goes
  // away; the four handlers below share this pointer.
  g_object_set_data_full(G_OBJECT(view), "vyn-drop-state", state, [](gpointer p) {
    auto* s = static_cast<DropState*>(p);
    cancel_leave(s);
    delete s;
  });
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), state);
}

}  // namespace vyn::desktop
