/*
 * Builds the application's menu bar and the "app." actions its items name. One heap MenuState,
 * owned by the application object, is the data of every action. The callbacks look up the window
 * and view through its MenuTargets at the moment they run, so the menu can be installed before a
 * window exists. Edit items forward WebKit editing commands to the main view, window items act on
 * the main window, and the install item reaches the pages through on_menu_event.
 */
#include "desktop/menu.h"

#include <string>

#include "desktop/app_icon.h"
#include "desktop/shell_sink.h"

namespace vyn::desktop {

namespace {

// Holds its own copy of the context and targets, since install_menu's arguments do not outlive the
// call.
struct MenuState {
  GtkApplication* app;
  AppContext context;
  MenuTargets targets;
};

// The dialog shows its logo at the size it is given.
constexpr int kAboutLogoSize = 128;

MenuState* state_of(gpointer data) { return static_cast<MenuState*>(data); }

void edit(gpointer data, const char* command) {
  // Does nothing while there is no main view, so an edit item chosen then is ignored.
  if (WebKitWebView* view = state_of(data)->targets.main_view()) {
    webkit_web_view_execute_editing_command(view, command);
  }
}

void with_window(gpointer data, void (*act)(GtkWindow*)) {
  if (GtkWindow* window = state_of(data)->targets.main_window()) act(window);
}

void on_about(GSimpleAction*, GVariant*, gpointer data) {
  auto* state = state_of(data);
  std::string name(state->context.product_name);
  std::string version(state->context.version);
  GdkPixbuf* logo = app_icon(kAboutLogoSize);
  // A null parent is accepted when there is no window, and a null logo shows none; setting the
  // logo property takes its own reference, so ours is released below.
  gtk_show_about_dialog(state->targets.main_window(), "program-name", name.c_str(), "version",
                        version.c_str(), "logo", logo, nullptr);
  if (logo != nullptr) g_object_unref(logo);
}

void on_install_cli(GSimpleAction*, GVariant*, gpointer data) {
  on_menu_event(state_of(data)->app, kInstallCliItem);
}

void on_quit(GSimpleAction*, GVariant*, gpointer data) {
  g_application_quit(G_APPLICATION(state_of(data)->app));
}

void on_undo(GSimpleAction*, GVariant*, gpointer data) { edit(data, WEBKIT_EDITING_COMMAND_UNDO); }
void on_redo(GSimpleAction*, GVariant*, gpointer data) { edit(data, WEBKIT_EDITING_COMMAND_REDO); }
void on_cut(GSimpleAction*, GVariant*, gpointer data) { edit(data, WEBKIT_EDITING_COMMAND_CUT); }
void on_copy(GSimpleAction*, GVariant*, gpointer data) { edit(data, WEBKIT_EDITING_COMMAND_COPY); }
void on_paste(GSimpleAction*, GVariant*, gpointer data) { edit(data, WEBKIT_EDITING_COMMAND_PASTE); }
void on_select_all(GSimpleAction*, GVariant*, gpointer data) {
  edit(data, WEBKIT_EDITING_COMMAND_SELECT_ALL);
}

void on_fullscreen(GSimpleAction*, GVariant*, gpointer data) {
  with_window(data, [](GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    // A window not yet realized has no GDK window and counts as not full screen, so the toggle
    // then makes it full screen.
    bool is_full = gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
    if (is_full) {
      gtk_window_unfullscreen(window);
    } else {
      gtk_window_fullscreen(window);
    }
  });
}

void on_minimize(GSimpleAction*, GVariant*, gpointer data) { with_window(data, gtk_window_iconify); }

void on_zoom(GSimpleAction*, GVariant*, gpointer data) {
  with_window(data, [](GtkWindow* window) {
    if (gtk_window_is_maximized(window)) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
  });
}

void add_item(GMenu* menu, const char* label, const char* action) {
  GMenuItem* item = g_menu_item_new(label, action);
  g_menu_append_item(menu, item);
  g_object_unref(item);
}

// Separators are sections in a GMenu.
GMenu* section(GMenu* parent) {
  GMenu* part = g_menu_new();
  g_menu_append_section(parent, nullptr, G_MENU_MODEL(part));
  g_object_unref(part);
  return part;
}

void add_submenu(GMenu* bar, const char* title, GMenu* menu) {
  g_menu_append_submenu(bar, title, G_MENU_MODEL(menu));
  // The bar now keeps the submenu; the caller's reference from g_menu_new is given up here.
  g_object_unref(menu);
}

}  // namespace

void install_menu(GtkApplication* app, const AppContext& context, MenuTargets targets) {
  auto* state = new MenuState{app, context, std::move(targets)};
  // The menu lives as long as the application.
  g_object_set_data_full(G_OBJECT(app), "vyn-menu-state", state,
                         [](gpointer p) { delete static_cast<MenuState*>(p); });

  const GActionEntry entries[] = {
      {"about", on_about, nullptr, nullptr, nullptr, {}},
      {"install-cli", on_install_cli, nullptr, nullptr, nullptr, {}},
      {"quit", on_quit, nullptr, nullptr, nullptr, {}},
      {"undo", on_undo, nullptr, nullptr, nullptr, {}},
      {"redo", on_redo, nullptr, nullptr, nullptr, {}},
      {"cut", on_cut, nullptr, nullptr, nullptr, {}},
      {"copy", on_copy, nullptr, nullptr, nullptr, {}},
      {"paste", on_paste, nullptr, nullptr, nullptr, {}},
      {"select-all", on_select_all, nullptr, nullptr, nullptr, {}},
      {"fullscreen", on_fullscreen, nullptr, nullptr, nullptr, {}},
      {"minimize", on_minimize, nullptr, nullptr, nullptr, {}},
      {"zoom", on_zoom, nullptr, nullptr, nullptr, {}},
  };
  // Registered on the application, so each item's "app." prefix finds these names; every handler
  // gets state as its data.
  g_action_map_add_action_entries(G_ACTION_MAP(app), entries, G_N_ELEMENTS(entries), state);

  // Only keys the page never uses get a shortcut; the edit items keep none, so the clipboard
  // and undo keys stay the web view's own.
  const char* quit_keys[] = {"<Primary>q", nullptr};
  gtk_application_set_accels_for_action(app, "app.quit", quit_keys);
  const char* fullscreen_keys[] = {"F11", nullptr};
  gtk_application_set_accels_for_action(app, "app.fullscreen", fullscreen_keys);

  std::string name(context.product_name);
  std::string install_label(kInstallCliLabel);
  GMenu* bar = g_menu_new();

  GMenu* application = g_menu_new();
  add_item(section(application), "About", "app.about");
  add_item(section(application), install_label.c_str(), "app.install-cli");
  add_item(section(application), "Quit", "app.quit");
  // The first submenu is titled with the product name and holds About, the install item and Quit,
  // each in its own section so separators fall between them.
  add_submenu(bar, name.c_str(), application);

  GMenu* edit_menu = g_menu_new();
  GMenu* history = section(edit_menu);
  add_item(history, "Undo", "app.undo");
  add_item(history, "Redo", "app.redo");
  GMenu* clipboard = section(edit_menu);
  add_item(clipboard, "Cut", "app.cut");
  add_item(clipboard, "Copy", "app.copy");
  add_item(clipboard, "Paste", "app.paste");
  add_item(clipboard, "Select All", "app.select-all");
  add_submenu(bar, "Edit", edit_menu);

  GMenu* view = g_menu_new();
  add_item(view, "Toggle Full Screen", "app.fullscreen");
  add_submenu(bar, "View", view);

  GMenu* window = g_menu_new();
  add_item(window, "Minimize", "app.minimize");
  // The "zoom" action toggles maximize, so this item also restores a maximized window.
  add_item(window, "Maximize", "app.zoom");
  add_submenu(bar, "Window", window);

  gtk_application_set_menubar(app, G_MENU_MODEL(bar));
  // The application now holds the bar.
  g_object_unref(bar);
}

void on_menu_event(GtkApplication* app, std::string_view id) {
  if (id == kInstallCliItem) emit_to_pages(app, "menu-install-cli", nullptr);
}

}  // namespace vyn::desktop
