/*
 * A GDBus filter that rewrites Open calls to the application's own object path so their URL list
 * keeps only local file URLs. screen_open_requests installs it with a copy of the path as its
 * data, and stop_screening_open_requests removes it and drops the held connection.
 */
#include "desktop/open_request_screen.h"

#include "desktop/launch_folders.h"

namespace vyn::desktop {

namespace {

constexpr const char* kApplicationInterface = "org.freedesktop.Application";

GDBusMessage* screen(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
  auto* object_path = static_cast<const char*>(data);
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
      g_strcmp0(g_dbus_message_get_interface(message), kApplicationInterface) != 0 ||
      g_strcmp0(g_dbus_message_get_member(message), "Open") != 0 ||
      g_strcmp0(g_dbus_message_get_path(message), object_path) != 0) {
    // Anything other than an incoming Open call on this application's path passes through
    // untouched.
    return message;
  }
  GVariant* body = g_dbus_message_get_body(message);
  if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(asa{sv})"))) return message;

  std::vector<std::string> urls;
  GVariant* listed = g_variant_get_child_value(body, 0);
  gsize count = 0;
  const gchar** strings = g_variant_get_strv(listed, &count);
  urls.assign(strings, strings + count);
  g_free(strings);
  g_variant_unref(listed);

  std::vector<std::string> kept = local_file_urls(urls);
  // When every URL is kept, the original message goes on unchanged and no copy is made.
  if (kept.size() == urls.size()) return message;

  // A message that reached a filter is locked; the changed request is a copy.
  GDBusMessage* changed = g_dbus_message_copy(message, nullptr);
  g_object_unref(message);
  if (changed == nullptr) return nullptr;  // dropped: nothing of it is opened
  std::vector<const gchar*> pointers;
  for (const auto& url : kept) pointers.push_back(url.c_str());
  GVariant* platform_data = g_variant_get_child_value(body, 1);
  g_dbus_message_set_body(changed, g_variant_new("(@as@a{sv})",
                                                 g_variant_new_strv(pointers.data(),
                                                                    static_cast<gssize>(pointers.size())),
                                                 platform_data));
  g_variant_unref(platform_data);
  return changed;
}

}  // namespace

std::vector<std::string> local_file_urls(const std::vector<std::string>& urls) {
  std::vector<std::string> kept;
  for (const auto& url : urls) {
    // Only the form of the URL is checked here, not whether its path exists.
    if (file_url_path(url)) kept.push_back(url);
  }
  return kept;
}

OpenRequestScreen screen_open_requests(GApplication* app) {
  GDBusConnection* bus = g_application_get_dbus_connection(app);
  const gchar* path = g_application_get_dbus_object_path(app);
  if (bus == nullptr || path == nullptr) return {};
  // The filter owns its copy of the path, which g_free releases when the filter is removed.
  guint filter = g_dbus_connection_add_filter(bus, screen, g_strdup(path), g_free);
  return OpenRequestScreen{G_DBUS_CONNECTION(g_object_ref(bus)), filter};
}

void stop_screening_open_requests(OpenRequestScreen& screen) {
  if (screen.bus == nullptr) return;
  g_dbus_connection_remove_filter(screen.bus, screen.filter);
  g_object_unref(screen.bus);
  screen = {};
}

}  // namespace vyn::desktop
