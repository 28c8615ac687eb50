/*
 * Sends back-end events to every page of the application. emit_to_pages checks the name, turns the
 * payload into compact JSON text and queues a PendingEvent on an idle source. On the main loop,
 * that event calls the vynShell deliver function in each window that has a registered view. The
 * event holds its own reference to the application, released with it by free_event once the source
 * is removed.
 */
#include "desktop/shell_sink.h"

#include <webkit2/webkit2.h>

#include <string>

#include "desktop/launch_marks.h"

namespace vyn::desktop {

namespace {

constexpr const char* kViewKey = "vyn-event-view";

// The page function's body; its arguments arrive as local variables. The payload travels as
// JSON text and is parsed there, so no script text is ever built from data.
constexpr std::string_view kDeliverBody =
    "if (window.vynShell) window.vynShell.deliver(name, JSON.parse(payload));";

// The launch mark for delivered rows is chosen when the event is queued and set again when it is
// delivered.
struct PendingEvent {
  GtkApplication* app;
  std::string name;
  std::string payload;
  bool has_rows;
};

gboolean deliver_on_main(gpointer data) {
  auto* event = static_cast<PendingEvent*>(data);
  if (event->has_rows) launch_marks::mark(launch_marks::kFirstRowsDelivered);
  for (GList* it = gtk_application_get_windows(event->app); it != nullptr; it = it->next) {
    auto* view = static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(it->data), kViewKey));
    // Windows without a registered view are skipped.
    if (view == nullptr) continue;
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(event->name.c_str()));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(event->payload.c_str()));
    // The call is fire-and-forget: no cancellable, no callback, and its result is never read.
    webkit_web_view_call_async_javascript_function(view, kDeliverBody.data(), kDeliverBody.size(),
                                                   g_variant_builder_end(&args), nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
  }
  return G_SOURCE_REMOVE;
}

void free_event(gpointer data) {
  auto* event = static_cast<PendingEvent*>(data);
  g_object_unref(event->app);
  delete event;
}

}  // namespace

bool is_valid_event_name(std::string_view name) {
  // An empty name or invalid UTF-8 is refused before any characters are checked.
  if (name.empty() || !g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
    return false;
  }
  const char* end = name.data() + name.size();
  for (const char* p = name.data(); p < end; p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    // Only letters, digits and - / : _ are allowed: "repo:changed" passes, while "repo changed"
    // fails on the space.
    if (!g_unichar_isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  }
  return true;
}

void emit_to_pages(GtkApplication* app, std::string_view name, const nlohmann::json& payload) {
  if (!is_valid_event_name(name)) return;
  bool has_rows = launch_marks::has_rows(name, payload);
  if (has_rows) launch_marks::mark(launch_marks::kFirstRowsEmitted);
  std::string text;
  try {
    // Compact output with non-ASCII kept as is; invalid UTF-8 in strings is replaced rather than
    // thrown. Any other failure drops the event.
    text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (...) {
    return;
  }
  auto* event = new PendingEvent{GTK_APPLICATION(g_object_ref(app)), std::string(name),
                                 std::move(text), has_rows};
  // Always through an idle source, also on the main thread, so a sender never runs the
  // page's code re-entrantly.
  g_idle_add_full(G_PRIORITY_DEFAULT, deliver_on_main, event, free_event);
}

void register_event_view(GtkWindow* window, WebKitWebView* view) {
  // The view pointer is stored without a reference; destroying the window drops it with the
  // window's data.
  g_object_set_data(G_OBJECT(window), kViewKey, view);
}

// Holds its own application reference for as long as the sink lives.
ShellSink::ShellSink(GtkApplication* app) : app_(GTK_APPLICATION(g_object_ref(app))) {}

ShellSink::~ShellSink() { g_object_unref(app_); }

void ShellSink::emit(std::string_view name, nlohmann::json payload) {
  emit_to_pages(app_, name, payload);
}

}  // namespace vyn::desktop
