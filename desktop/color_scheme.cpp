/*
 * Tracks two inputs in module state used only from the main thread: the page's theme setting, and
 * the desktop's dark preference read from the settings portal over D-Bus. Whenever either changes,
 * apply_preference pushes the combined answer to GTK's prefer-dark setting and to the background
 * of every registered web view. The portal is reached asynchronously: a proxy first, then one
 * Read, then its change signals.
 */
#include "desktop/color_scheme.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vyn::desktop {

namespace {

constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

// Stays false until the portal answers, so with no portal "system" resolves to light.
bool desktop_prefers_dark = false;
std::string theme_setting = "system";

// A weak reference removes each view when it is destroyed, so the loop never touches a freed view.
std::vector<WebKitWebView*> page_views;  // those given the page's background

// For example, "system" with the desktop preferring dark gives dark, while "light" gives light
// whatever the desktop says.
bool dark_in_effect() {
  return theme_setting == "dark" || (theme_setting == "system" && desktop_prefers_dark);
}

void set_page_background(WebKitWebView* view, bool dark) {
  GdkRGBA colour = dark ? kDarkPageBackground : kLightPageBackground;
  webkit_web_view_set_background_color(view, &colour);
}

void apply_preference() {
  bool dark = dark_in_effect();
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
  for (WebKitWebView* view : page_views) set_page_background(view, dark);
}

void forget_view(gpointer, GObject* gone) {
  std::erase_if(page_views, [gone](WebKitWebView* view) {
    return static_cast<void*>(view) == static_cast<void*>(gone);
  });
}

// The portal's value: 0 no preference, 1 prefer dark, 2 prefer light. Older portals wrap the
// value in one more variant.
void apply(GVariant* value) {
  // Takes ownership of value: each layer unwraps to a new reference and the outer one is released,
  // and the last one is released at the end.
  while (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  if (value == nullptr) return;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    // Only 1 means dark, so 0 and 2 both give light. A value of any other type changes nothing.
    desktop_prefers_dark = g_variant_get_uint32(value) == 1;
    apply_preference();
  }
  g_variant_unref(value);
}

void on_read(GObject* proxy, GAsyncResult* result, gpointer) {
  GVariant* reply = g_dbus_proxy_call_finish(G_DBUS_PROXY(proxy), result, nullptr);
  if (reply == nullptr) return;
  GVariant* value = nullptr;
  // The "v" format yields a new reference that apply then owns. A failed call, as with no portal,
  // leaves the preference unchanged.
  g_variant_get(reply, "(v)", &value);
  apply(value);
  g_variant_unref(reply);
}

void on_signal(GDBusProxy*, gchar*, gchar* signal, GVariant* parameters, gpointer) {
  if (g_strcmp0(signal, "SettingChanged") != 0 ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) {
    return;
  }
  const gchar* name_space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  // The two strings are borrowed from parameters. The variant is a new reference, which is either
  // handed to apply or released here.
  g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
  if (g_strcmp0(name_space, kNamespace) == 0 && g_strcmp0(key, kKey) == 0) {
    apply(value);
  } else {
    g_variant_unref(value);
  }
}

void on_proxy(GObject*, GAsyncResult* result, gpointer) {
  GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(result, nullptr);
  if (proxy == nullptr) return;
  // The proxy lives as long as the process: it carries the change signal.
  g_signal_connect(proxy, "g-signal", G_CALLBACK(on_signal), nullptr);
  g_dbus_proxy_call(proxy, "Read", g_variant_new("(ss)", kNamespace, kKey), G_DBUS_CALL_FLAGS_NONE,
                    5000, nullptr, on_read, nullptr);
}

}  // namespace

void follow_desktop_color_scheme() {
  g_dbus_proxy_new_for_bus(G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES, nullptr,
                           "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                           "org.freedesktop.portal.Settings", nullptr, on_proxy, nullptr);
}

void paint_page_background(WebKitWebView* view) {
  // Each view is added and weakly referenced only once, however often it is painted.
  if (std::ranges::find(page_views, view) == page_views.end()) {
    page_views.push_back(view);
    g_object_weak_ref(G_OBJECT(view), forget_view, nullptr);
  }
  set_page_background(view, dark_in_effect());
}

void follow_theme_setting(std::string_view setting) {
  // Matching is exact, so "Dark" or an empty string counts as "system".
  theme_setting = setting == "light" || setting == "dark" ? std::string(setting) : "system";
  apply_preference();
}

bool carries_theme(std::string_view cmd) {
  return cmd == "update_settings" || cmd == "get_app_state" || cmd == "reset_settings";
}

std::optional<std::string> theme_in_reply(std::string_view cmd, const nlohmann::json& envelope) {
  // An error envelope carries no theme. After reset_settings any ok reply means "system", and for
  // get_app_state a reply of {"ok":{"settings":{"theme":"dark"}}} gives "dark".
  if (!envelope.is_object() || !envelope.contains("ok")) return std::nullopt;
  const nlohmann::json& value = envelope["ok"];
  const nlohmann::json* settings = nullptr;
  if (cmd == "update_settings") {
    settings = &value;
  } else if (cmd == "get_app_state" && value.is_object() && value.contains("settings")) {
    settings = &value["settings"];
  } else if (cmd == "reset_settings") {
    return "system";
  }
  if (settings == nullptr || !settings->is_object()) return std::nullopt;
  auto theme = settings->find("theme");
  if (theme == settings->end() || !theme->is_string()) return std::nullopt;
  return theme->get<std::string>();
}

}  // namespace vyn::desktop
