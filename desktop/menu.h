// The application menu: the one custom item (it tells the page to open its launcher dialog)
// and the standard items that have a counterpart here. Main thread only.
#pragma once

#include <functional>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "desktop/app_config.h"

namespace vyn::desktop {

inline constexpr std::string_view kInstallCliItem = "install-cli";
inline constexpr std::string_view kInstallCliLabel = "Install \u2018vyn\u2019 Command\u2026";

struct MenuTargets {
  std::function<GtkWindow*()> main_window;  // null while there is none
  std::function<WebKitWebView*()> main_view;
};

// Sets the menu bar of `app` and registers the actions its items call.
void install_menu(GtkApplication* app, const AppContext& context, MenuTargets targets);

// A custom item was chosen: "install-cli" sends "menu-install-cli" (payload null) to every
// page; any other id is ignored.
void on_menu_event(GtkApplication* app, std::string_view id);

}  // namespace vyn::desktop
