// The shell in a real window (under a virtual display): the page from the embedded assets, the
// bridge, events, the menu's custom item, the content security policy and navigation rules.
// One window serves every test of the suite, as in the application.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <thread>
#include <vector>

#include <X11/extensions/XTest.h>
#include <cairo.h>
#include <gdk/gdkx.h>

#include "desktop/app_config.h"
#include "desktop/app_icon.h"
#include "desktop/asset_server.h"
#include "desktop/color_scheme.h"
#include "desktop/menu.h"
#include "desktop/page_recovery.h"
#include "desktop/render_policy.h"
#include "desktop/shell.h"
#include "desktop/tests/page_driver.h"
#include "desktop/tests/test_backend.h"
#include "desktop/tests/web_process.h"

namespace vyn::desktop::testing {
AssetTable test_page_assets();
}

namespace vyn::desktop {
namespace {

using testing::pump_until;

void pump_for(int ms) {
  gint64 end = g_get_monotonic_time() + gint64{ms} * 1000;
  pump_until([&] { return g_get_monotonic_time() > end; }, ms + 1000);
}

// Moves the real pointer and presses its button through the X server.
class Pointer {
 public:
  Pointer() : display_(gdk_x11_display_get_xdisplay(gdk_display_get_default())) {}
  void move(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XFlush(display_);
    pump_for(15);
  }
  void button(bool down) {
    XTestFakeButtonEvent(display_, 1, down ? True : False, CurrentTime);
    XFlush(display_);
    pump_for(30);
  }
  // A drag from one point to another in small steps, as a hand would.
  void glide(int x0, int y0, int x1, int y1) {
    for (int i = 1; i <= 20; ++i) move(x0 + (x1 - x0) * i / 20, y0 + (y1 - y0) * i / 20);
  }

 private:
  Display* display_;
};

void offer_folders(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  const gchar* uris[] = {"file:///tmp/a%20folder", "file:///tmp/other", nullptr};
  gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
}

gboolean skip_fly_back(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer) { return TRUE; }

gboolean note_shown(GtkWidget*, GdkEvent*, gpointer shown) {
  *static_cast<bool*>(shown) = true;
  return FALSE;
}

void count_drag_end(GtkWidget*, GdkDragContext*, gpointer count) { ++*static_cast<int*>(count); }

// A stand-in for the desktop's settings portal on the test's private session bus: it answers
// the colour-scheme preference and announces changes of it.
class FakeSettingsPortal {
 public:
  static constexpr const char* kPath = "/org/freedesktop/portal/desktop";

  FakeSettingsPortal() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    static const char* xml =
        "<node><interface name='org.freedesktop.portal.Settings'>"
        "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='v' direction='out'/></method>"
        "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
        "</interface></node>";
    info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable{
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<FakeSettingsPortal*>(data);
          g_dbus_method_invocation_return_value(
              invocation, g_variant_new("(v)", g_variant_new_uint32(self->scheme_)));
        },
        nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus_, kPath, info_->interfaces[0], &vtable, this, nullptr,
                                      nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
  }

  void set_scheme(guint32 scheme) {
    scheme_ = scheme;
    g_dbus_connection_emit_signal(
        bus_, nullptr, kPath, "org.freedesktop.portal.Settings", "SettingChanged",
        g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                      g_variant_new_uint32(scheme)),
        nullptr);
  }

 private:
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  guint32 scheme_ = 1;  // prefer dark
};

class ShellWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    portal_ = new FakeSettingsPortal();
    shell_ = new Shell(ShellOptions{generated_context(testing::test_page_assets()),
                                    [](std::shared_ptr<EventSink> sink) {
                                      backend_ = std::make_shared<testing::TestBackend>(sink);
                                      return backend_;
                                    },
                                    false});
    ASSERT_TRUE(shell_->start());
    ASSERT_NE(shell_->main_view(), nullptr);
    ASSERT_TRUE(pump_until([] { return evaluate("return window.pageReady === true") == true; }))
        << "the test page never became ready";
    // What the desktop preferred at start-up (dark) is read once; its test looks at the record,
    // as later tests change the preference.
    page_started_dark_ = pump_until([] { return page_prefers_dark(); });
  }

  // Every test starts from the same window, whatever the test before it left: the desktop
  // prefers dark, the theme setting is "system", and the page is up in a dark scheme.
  void SetUp() override {
    ASSERT_TRUE(pump_until([] {
      return !gtk_widget_get_visible(GTK_WIDGET(shell_->page_stopped_message())) &&
             evaluate("return window.pageReady === true") == true;
    })) << "the page is not up";
    portal_->set_scheme(1);
    ASSERT_EQ(evaluate("return await vynShell.invoke('reset_settings', {})"),
              nlohmann::json({{"ok", nullptr}}));
    ASSERT_TRUE(pump_until([] { return window_prefers_dark() && page_prefers_dark(); }));
  }

  static bool page_prefers_dark() {
    return evaluate("return matchMedia('(prefers-color-scheme: dark)').matches") == true;
  }
  static bool window_prefers_dark() {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark;
  }

  static void TearDownTestSuite() {
    delete shell_;
    shell_ = nullptr;
    backend_.reset();
  }

  // Runs `body` as an async function in the page and returns its value as JSON.
  static nlohmann::json evaluate(const std::string& body) {
    return testing::evaluate(shell_->main_view(), body);
  }

  static inline bool page_started_dark_ = false;
  static inline FakeSettingsPortal* portal_ = nullptr;
  static inline Shell* shell_ = nullptr;
  static inline std::shared_ptr<testing::TestBackend> backend_;
};

TEST_F(ShellWindow, TheWindowShowsTheEmbeddedPage) {
  GtkWindow* window = shell_->main_window();
  EXPECT_STREQ(gtk_window_get_title(window), "vyn");
  int width = 0;
  int height = 0;
  gtk_window_get_default_size(window, &width, &height);
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 800);
  EXPECT_STREQ(webkit_web_view_get_uri(shell_->main_view()), "vyn://app/index.html");
  EXPECT_EQ(evaluate("return document.getElementById('marker').textContent"),
            "vyn shell test page");

  // A screenshot of the view shows the page's background colour, drawn by WebKit.
  struct Shot {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } shot;
  webkit_web_view_get_snapshot(
      shell_->main_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Shot*>(data);
        out->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        out->done = true;
      },
      &shot);
  ASSERT_TRUE(pump_until([&] { return shot.done; }));
  ASSERT_NE(shot.surface, nullptr);
  cairo_surface_flush(shot.surface);
  // For a look by eye: VYN_DESKTOP_SNAPSHOT=FILE.png keeps the screenshot.
  if (const char* keep = std::getenv("VYN_DESKTOP_SNAPSHOT")) cairo_surface_write_to_png(shot.surface, keep);
  int w = cairo_image_surface_get_width(shot.surface);
  int h = cairo_image_surface_get_height(shot.surface);
  ASSERT_GT(w, 100);
  ASSERT_GT(h, 100);
  const unsigned char* data = cairo_image_surface_get_data(shot.surface);
  int stride = cairo_image_surface_get_stride(shot.surface);
  // ARGB32 in native (little-endian) order: B, G, R, A. A point well below the text.
  const unsigned char* pixel = data + (h - 20) * stride + (w / 2) * 4;
  EXPECT_EQ(pixel[2], 18);
  EXPECT_EQ(pixel[1], 52);
  EXPECT_EQ(pixel[0], 86);
  cairo_surface_destroy(shot.surface);
}

TEST_F(ShellWindow, ACallThroughTheBridgeGetsTheBackendsEnvelope) {
  EXPECT_EQ(evaluate("return await vynShell.invoke('get_app_state', {})"),
            nlohmann::json::parse(R"({"ok": {"backend": "test", "version": "0.1.0"}})"));
  EXPECT_EQ(evaluate("return await vynShell.invoke('fail', {})"),
            nlohmann::json::parse(
                R"({"err": {"code": "busy", "message": "Busy", "detail": "test detail"}})"));
  // The raw handler answers the same way, as JSON text.
  EXPECT_EQ(evaluate("return JSON.parse(await window.webkit.messageHandlers.vyn.postMessage("
                     "{command: 'invoke_core', payload: {cmd: 'echo', args: [1, 'two', null]}}))"),
            nlohmann::json::parse(R"({"ok": [1, "two", null]})"));
  auto commands = backend_->commands();
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(commands.end() - 3, commands.end()),
            (std::vector<std::string>{"get_app_state", "fail", "echo"}));
  // The text form hands the page the envelope unread, for a worker to read.
  EXPECT_EQ(evaluate("const text = await vynShell.invokeText('echo', [3]);"
                     " return [typeof text, JSON.parse(text)]"),
            nlohmann::json::parse(R"(["string", {"ok": [3]}])"));
}

TEST_F(ShellWindow, CallsRunConcurrentlyAndEachGetsItsOwnReply) {
  auto replies = evaluate(
      "return await Promise.all([1, 2, 3, 4, 5, 6].map((n) => vynShell.invoke('echo', {n})))");
  ASSERT_TRUE(replies.is_array());
  ASSERT_EQ(replies.size(), 6u);
  for (int n = 1; n <= 6; ++n) EXPECT_EQ(replies[n - 1], nlohmann::json({{"ok", {{"n", n}}}}));
}

TEST_F(ShellWindow, NoOtherCommandReachesTheBackend) {
  auto before = backend_->commands().size();
  auto replies = evaluate(R"(
    const h = window.webkit.messageHandlers.vyn;
    return await Promise.all([
      vynShell.call('get_app_state', {cmd: 'get_app_state', args: {}}),
      vynShell.call('plugin:event|listen', {event: 'x'}),
      h.postMessage('invoke_core').then(JSON.parse),
      h.postMessage({command: 'invoke_core', payload: {cmd: 'echo'}}).then(JSON.parse),
      h.postMessage(42).then(JSON.parse),
    ]);)");
  ASSERT_TRUE(replies.is_array());
  for (const auto& reply : replies) {
    ASSERT_TRUE(reply.contains("err")) << reply;
    EXPECT_EQ(reply["err"]["code"], "bad_request");
  }
  EXPECT_EQ(replies[0]["err"]["message"], "Unknown shell command");
  EXPECT_EQ(replies[0]["err"]["detail"], "get_app_state");
  EXPECT_EQ(backend_->commands().size(), before);
}

TEST_F(ShellWindow, AMessageThatCannotBeReadIsRefusedAsSuch) {
  auto before = backend_->commands().size();
  // A lone surrogate has no JSON form the shell can read.
  auto reply = evaluate(
      "return JSON.parse(await window.webkit.messageHandlers.vyn.postMessage("
      "{command: 'invoke_core', payload: {cmd: 'echo', args: {text: 'a\\uD800b'}}}))");
  EXPECT_EQ(reply, nlohmann::json::parse(R"({"err": {"code": "bad_request",
      "message": "The shell refused the call", "detail": "The message could not be read."}})"));
  EXPECT_EQ(backend_->commands().size(), before);
}

TEST_F(ShellWindow, EventsFromAnyThreadReachThePage) {
  evaluate("window.received.length = 0");
  nlohmann::json payload = {{"text", "quote \" apostrophe ' </script> \u2028 end"},
                            {"list", {1, nullptr, true}}};
  std::thread([&] {
    shell_->sink()->emit("test event", {{"dropped", true}});  // not a valid name
    shell_->sink()->emit("test.event", {{"dropped", true}});
    shell_->sink()->emit("test-event", payload);
  }).join();
  ASSERT_TRUE(pump_until([] { return evaluate("return window.received.length") == 1; }));
  EXPECT_EQ(evaluate("return window.received[0]"),
            nlohmann::json({{"name", "test-event"}, {"payload", payload}}));

  // From the back end, while a bridge call runs.
  EXPECT_EQ(evaluate("return await vynShell.invoke('emit', {name: 'test-event', payload: 7})"),
            nlohmann::json({{"ok", nullptr}}));
  ASSERT_TRUE(pump_until([] { return evaluate("return window.received.length") == 2; }));
  EXPECT_EQ(evaluate("return window.received[1].payload"), 7);
}

TEST_F(ShellWindow, TheMenusCustomItemTellsThePage) {
  evaluate("window.received.length = 0");
  g_action_group_activate_action(G_ACTION_GROUP(shell_->application()), "install-cli", nullptr);
  ASSERT_TRUE(pump_until([] { return evaluate("return window.received.length") == 1; }));
  EXPECT_EQ(evaluate("return window.received[0]"),
            nlohmann::json({{"name", "menu-install-cli"}, {"payload", nullptr}}));

  // The item is in the first submenu, under its exact text.
  GMenuModel* bar = gtk_application_get_menubar(shell_->application());
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(g_menu_model_get_n_items(bar), 4);
  GMenuModel* application = g_menu_model_get_item_link(bar, 0, G_MENU_LINK_SUBMENU);
  GMenuModel* section = g_menu_model_get_item_link(application, 1, G_MENU_LINK_SECTION);
  gchar* label = nullptr;
  ASSERT_TRUE(g_menu_model_get_item_attribute(section, 0, G_MENU_ATTRIBUTE_LABEL, "s", &label));
  EXPECT_STREQ(label, "Install \u2018vyn\u2019 Command\u2026");
  g_free(label);
  g_object_unref(section);
  g_object_unref(application);

  // No shortcut of the page (Ctrl+W, O, R, F, digits, Tab...) or the clipboard's is taken.
  gchar** actions = gtk_application_list_action_descriptions(shell_->application());
  for (gchar** action = actions; *action != nullptr; ++action) {
    gchar** keys = gtk_application_get_accels_for_action(shell_->application(), *action);
    for (gchar** key = keys; *key != nullptr; ++key) {
      EXPECT_TRUE(std::string(*key) == "<Primary>q" || std::string(*key) == "F11")
          << *action << " takes " << *key;
    }
    g_strfreev(keys);
  }
  g_strfreev(actions);
}

TEST_F(ShellWindow, TheStandardItemsActOnTheWindowAndItsPage) {
  evaluate("getSelection().removeAllRanges()");
  g_action_group_activate_action(G_ACTION_GROUP(shell_->application()), "select-all", nullptr);
  EXPECT_TRUE(pump_until([] {
    return evaluate("return getSelection().toString().includes('vyn shell test page')") == true;
  }));
  evaluate("getSelection().removeAllRanges()");

  g_action_group_activate_action(G_ACTION_GROUP(shell_->application()), "about", nullptr);
  GtkAboutDialog* about = nullptr;
  ASSERT_TRUE(pump_until([&] {
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it != nullptr; it = it->next) {
      if (GTK_IS_ABOUT_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
        about = GTK_ABOUT_DIALOG(it->data);
      }
    }
    g_list_free(toplevels);
    return about != nullptr;
  }));
  EXPECT_STREQ(gtk_about_dialog_get_program_name(about), "vyn");
  EXPECT_STREQ(gtk_about_dialog_get_version(about), "0.1.0");
  EXPECT_EQ(gtk_about_dialog_get_comments(about), nullptr);
  EXPECT_EQ(gtk_about_dialog_get_website(about), nullptr);
  // The application's own logo, not the missing-image placeholder.
  GdkPixbuf* logo = gtk_about_dialog_get_logo(about);
  ASSERT_NE(logo, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(logo), 128);
  EXPECT_EQ(gdk_pixbuf_get_height(logo), 128);
  gtk_widget_hide(GTK_WIDGET(about));
}

// The sizes of each image in `icons`.
std::vector<int> icon_sizes(GList* icons) {
  std::vector<int> sizes;
  for (GList* it = icons; it != nullptr; it = it->next) {
    auto* icon = GDK_PIXBUF(it->data);
    EXPECT_EQ(gdk_pixbuf_get_width(icon), gdk_pixbuf_get_height(icon));
    sizes.push_back(gdk_pixbuf_get_width(icon));
  }
  return sizes;
}

TEST_F(ShellWindow, WithoutAGpuThePageIsPaintedWithoutCompositing) {
  WebKitSettings* settings = webkit_web_view_get_settings(shell_->main_view());
  auto policy = webkit_settings_get_hardware_acceleration_policy(settings);
  if (has_usable_render_node()) {
    EXPECT_NE(policy, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  } else {
    EXPECT_EQ(policy, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
}

TEST_F(ShellWindow, TheWindowAndEveryNewWindowCarryTheApplicationsIcon) {
  const std::vector<int> sizes{32, 128, 256};
  GList* window_icons = gtk_window_get_icon_list(shell_->main_window());
  EXPECT_EQ(icon_sizes(window_icons), sizes);
  g_list_free(window_icons);
  GList* default_icons = gtk_window_get_default_icon_list();
  EXPECT_EQ(icon_sizes(default_icons), sizes);
  g_list_free(default_icons);

  // Drawn, not blank: the 32-pixel image has the first lane's blue in it.
  GdkPixbuf* small = app_icon(32);
  ASSERT_NE(small, nullptr);
  const guchar* pixels = gdk_pixbuf_get_pixels(small);
  int channels = gdk_pixbuf_get_n_channels(small);
  int stride = gdk_pixbuf_get_rowstride(small);
  int blue = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      if (std::abs(p[0] - 0x6b) < 24 && std::abs(p[1] - 0x9b) < 24 && std::abs(p[2] - 0xff) < 24) ++blue;
    }
  }
  EXPECT_GT(blue, 20);
  g_object_unref(small);
}

TEST_F(ShellWindow, EveryResponseCarriesThePolicyAndUnknownPathsGetThePage) {
  auto reply = evaluate(R"(
    const out = [];
    for (const path of ['/', '/assets/app.js', '/no/such/thing']) {
      const r = await fetch(path);
      out.push({csp: r.headers.get('content-security-policy'), type: r.headers.get('content-type'),
                text: await r.text()});
    }
    return out;)");
  ASSERT_TRUE(reply.is_array()) << reply;
  ASSERT_EQ(reply.size(), 3u);
  auto index = serve_asset(testing::test_page_assets(), "/index.html");
  for (const auto& r : reply) EXPECT_EQ(r["csp"], std::string(kContentSecurityPolicy));
  EXPECT_EQ(reply[0]["text"], index->body);
  EXPECT_EQ(reply[1]["type"], "text/javascript; charset=utf-8");
  EXPECT_EQ(reply[2]["text"], index->body);
  EXPECT_EQ(reply[2]["type"], "text/html; charset=utf-8");

  // The policy holds: the inline script in the page never ran, and a remote fetch is refused.
  EXPECT_EQ(evaluate("return window.inlineRan === undefined"), true);
  EXPECT_EQ(evaluate("try { await fetch('https://example.com/'); return 'fetched'; }"
                     " catch (e) { return 'refused'; }"),
            "refused");
}

TEST_F(ShellWindow, NavigationElsewhereAndNewWindowsAreRefused) {
  evaluate("window.stayed = 'yes'; window.opened = window.open('vyn://app/other');"
           " location.href = 'https://example.com/'");
  // Let a navigation that was not refused commit; the page would then be gone.
  pump_for(500);
  EXPECT_EQ(evaluate("return window.stayed"), "yes");
  EXPECT_EQ(evaluate("return window.opened === null"), true);
  EXPECT_STREQ(webkit_web_view_get_uri(shell_->main_view()), "vyn://app/index.html");
  EXPECT_EQ(g_list_length(gtk_application_get_windows(shell_->application())), 1u);
}

TEST_F(ShellWindow, ThePageFollowsTheDesktopsLightOrDarkPreference) {
  EXPECT_TRUE(page_started_dark_) << "the preference read at start-up (dark) was not applied";
  portal_->set_scheme(2);
  EXPECT_TRUE(pump_until([] { return !page_prefers_dark(); }));
  portal_->set_scheme(1);
  EXPECT_TRUE(pump_until([] { return page_prefers_dark(); }));
  portal_->set_scheme(0);
  EXPECT_TRUE(pump_until([] { return !page_prefers_dark(); }));
}

TEST_F(ShellWindow, TheWindowsChromeFollowsThePagesThemeSetting) {
  auto set_theme = [](const std::string& theme) {
    auto reply = evaluate("return await vynShell.invoke('update_settings', {patch: {theme: '" +
                          theme + "'}})");
    EXPECT_EQ(reply["ok"]["theme"], theme) << reply;
  };
  portal_->set_scheme(2);  // a light desktop
  ASSERT_TRUE(pump_until([] { return !window_prefers_dark(); }));

  set_theme("dark");
  EXPECT_TRUE(window_prefers_dark());  // applied before the page hears the reply
  portal_->set_scheme(2);
  pump_for(300);
  EXPECT_TRUE(window_prefers_dark()) << "the desktop's preference overrode the page's dark";

  portal_->set_scheme(1);  // a dark desktop
  set_theme("light");
  EXPECT_FALSE(window_prefers_dark());
  pump_for(300);
  EXPECT_FALSE(window_prefers_dark());

  set_theme("system");
  EXPECT_TRUE(window_prefers_dark());
  portal_->set_scheme(2);
  EXPECT_TRUE(pump_until([] { return !window_prefers_dark(); }));

  set_theme("dark");
  EXPECT_EQ(evaluate("return await vynShell.invoke('reset_settings', {})"),
            nlohmann::json({{"ok", nullptr}}));
  EXPECT_FALSE(window_prefers_dark()) << "a reset brings back the system's theme";
}

GtkFileChooser* open_file_chooser() {
  GtkFileChooser* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it != nullptr; it = it->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
      found = GTK_FILE_CHOOSER(it->data);
    }
  }
  g_list_free(toplevels);
  return found;
}

TEST_F(ShellWindow, TheFolderPickerAnswersThePathOrNull) {
  char pattern[] = "/tmp/vyn-pick-XXXXXX";
  std::string folder = mkdtemp(pattern);
  evaluate("window.picked = undefined;"
           " vynShell.call('plugin:dialog|open', {directory: true, multiple: false})"
           ".then((r) => { window.picked = r; })");
  GtkFileChooser* chooser = nullptr;
  ASSERT_TRUE(pump_until([&] { return (chooser = open_file_chooser()) != nullptr; }));
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  ASSERT_TRUE(pump_until([&] {
    gchar* current = gtk_file_chooser_get_current_folder(chooser);
    bool there = current != nullptr && folder == current;
    g_free(current);
    return there;
  }));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(pump_until([] { return evaluate("return window.picked !== undefined") == true; }));
  EXPECT_EQ(evaluate("return window.picked"), nlohmann::json({{"ok", folder}}));

  evaluate("window.picked = undefined; vynShell.call('plugin:dialog|open', {})"
           ".then((r) => { window.picked = r; })");
  ASSERT_TRUE(pump_until([&] { return (chooser = open_file_chooser()) != nullptr; }));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(pump_until([] { return evaluate("return window.picked !== undefined") == true; }));
  EXPECT_EQ(evaluate("return window.picked"), nlohmann::json({{"ok", nullptr}}));
  rmdir(folder.c_str());
}

TEST_F(ShellWindow, TheWindowCannotBeMadeSmallerThan800By500) {
  GtkWindow* window = shell_->main_window();
  gtk_window_resize(window, 300, 200);
  int width = 0;
  int height = 0;
  EXPECT_TRUE(pump_until([&] {
    gtk_window_get_size(window, &width, &height);
    return width == 800 && height == 500;
  }, 5000)) << width << " x " << height;
  gtk_window_resize(window, 1280, 800);
}

// A real drag driven through the X server's test extension: the page gets the drag records,
// and the web view never opens the file.
TEST_F(ShellWindow, AFolderDraggedOntoThePageReachesItAsRecords) {
  int has_xtest = 0;
  int ignored = 0;
  if (!XTestQueryExtension(gdk_x11_display_get_xdisplay(gdk_display_get_default()), &ignored,
                           &ignored, &ignored, &has_xtest)) {
    GTEST_SKIP() << "the X server has no test extension";
  }
  WebKitWebView* view = shell_->main_view();
  gtk_window_move(shell_->main_window(), 0, 0);
  evaluate("window.drags.length = 0");

  // A source window beside the main one offering two file URLs.
  GtkWidget* source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(source), 120, 120);
  gtk_window_move(GTK_WINDOW(source), 1400, 100);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(source), box);
  GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &uri_list, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(offer_folders), nullptr);
  int drags_ended = 0;
  g_signal_connect(box, "drag-end", G_CALLBACK(count_drag_end), &drags_ended);
  // No fly-back animation after the drag that is not dropped: it would hold the pointer.
  g_signal_connect(box, "drag-failed", G_CALLBACK(skip_fly_back), nullptr);
  // The press must land on the source: wait until the X server has shown it.
  bool shown = false;
  g_signal_connect(source, "map-event", G_CALLBACK(note_shown), &shown);
  gtk_widget_show_all(source);
  ASSERT_TRUE(pump_until([&] { return shown; }));

  int view_x = 0;
  int view_y = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view)), &view_x, &view_y);
  GtkAllocation allocation;
  gtk_widget_get_allocation(GTK_WIDGET(view), &allocation);
  int target_x = view_x + allocation.x + allocation.width / 2;
  int target_y = view_y + allocation.y + allocation.height / 2;

  Pointer pointer;
  // Onto the page and back off again: enter, then leave.
  pointer.move(1460, 160);
  pointer.button(true);
  pointer.glide(1460, 160, target_x, target_y);
  pointer.glide(target_x, target_y, 1460, 160);
  pointer.button(false);
  ASSERT_TRUE(pump_until([&] { return evaluate("return window.drags.length") == 2; }, 10000))
      << evaluate("return window.drags");
  EXPECT_EQ(evaluate("return window.drags"),
            nlohmann::json::parse(R"([{"kind": "enter"}, {"kind": "leave"}])"));

  // Onto the page and dropped: enter, then the drop with the paths; no leave in between, and
  // the page stays where it is. The source takes part in one drag at a time.
  ASSERT_TRUE(pump_until([&] { return drags_ended == 1; }));
  evaluate("window.drags.length = 0; window.stayed = true");
  pointer.move(1460, 160);
  pointer.button(true);
  pointer.glide(1460, 160, target_x, target_y);
  pointer.button(false);
  ASSERT_TRUE(pump_until([&] { return evaluate("return window.drags.length") == 2; }, 10000))
      << evaluate("return window.drags");
  ASSERT_TRUE(pump_until([&] { return drags_ended == 2; }));
  EXPECT_EQ(evaluate("return window.drags"),
            nlohmann::json::parse(
                R"([{"kind": "enter"}, {"kind": "drop", "paths": ["/tmp/a folder", "/tmp/other"]}])"));
  EXPECT_EQ(evaluate("return window.stayed"), true);
  EXPECT_STREQ(webkit_web_view_get_uri(view), "vyn://app/index.html");

  gtk_widget_destroy(source);
}

void find_menu_bar(GtkWidget* widget, gpointer found) {
  auto** bar = static_cast<GtkWidget**>(found);
  if (*bar != nullptr) return;
  if (GTK_IS_MENU_BAR(widget)) {
    *bar = widget;
  } else if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(GTK_CONTAINER(widget), find_menu_bar, found);
  }
}

// The screen's pixels in a rectangle, as RGB triples.
std::vector<guchar> screen_pixels(int x, int y, int width, int height) {
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, width, height);
  std::vector<guchar> out;
  if (shot == nullptr) return out;
  const int channels = gdk_pixbuf_get_n_channels(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      const guchar* p = pixels + row * stride + col * channels;
      out.insert(out.end(), p, p + 3);
    }
  }
  g_object_unref(shot);
  return out;
}

// Without a compositing manager (as on this virtual X server) the place a menu covered must be
// drawn by the page again once the menu is gone.
TEST_F(ShellWindow, AClosedMenuLeavesNoStaleRectangleOverThePage) {
  int has_xtest = 0;
  int ignored = 0;
  if (!XTestQueryExtension(gdk_x11_display_get_xdisplay(gdk_display_get_default()), &ignored,
                           &ignored, &ignored, &has_xtest)) {
    GTEST_SKIP() << "the X server has no test extension";
  }
  GtkWidget* bar = nullptr;
  find_menu_bar(GTK_WIDGET(shell_->main_window()), &bar);
  ASSERT_NE(bar, nullptr) << "the window shows no menu bar";
  GList* items = gtk_container_get_children(GTK_CONTAINER(bar));
  ASSERT_NE(items, nullptr);
  GtkWidget* first = GTK_WIDGET(items->data);
  g_list_free(items);
  Pointer pointer;
  pointer.move(1500, 950);  // off the window, so that nothing is hovered
  pump_for(500);
  const int screen_width = gdk_window_get_width(gdk_get_default_root_window());
  const int screen_height = gdk_window_get_height(gdk_get_default_root_window());
  auto before = screen_pixels(0, 0, screen_width, screen_height);

  int bar_x = 0;
  int bar_y = 0;
  gdk_window_get_origin(gtk_widget_get_window(first), &bar_x, &bar_y);
  GtkAllocation item;
  gtk_widget_get_allocation(first, &item);
  pointer.move(bar_x + item.x + item.width / 2, bar_y + item.y + item.height / 2);
  pointer.button(true);
  pointer.button(false);
  GtkWidget* menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(first));
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(menu); }, 10000));
  pump_for(300);
  GtkWidget* popup = gtk_widget_get_toplevel(menu);
  int x = 0;
  int y = 0;
  gdk_window_get_origin(gtk_widget_get_window(popup), &x, &y);
  int width = gdk_window_get_width(gtk_widget_get_window(popup));
  int height = gdk_window_get_height(gtk_widget_get_window(popup));
  ASSERT_GT(width * height, 0);
  ASSERT_TRUE(x >= 0 && y >= 0 && x + width <= screen_width && y + height <= screen_height);

  gtk_menu_shell_cancel(GTK_MENU_SHELL(bar));
  pointer.move(1500, 950);
  ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_mapped(menu); }));
  pump_for(1000);

  // Every pixel the menu covered shows again what it showed before the menu opened.
  auto after = screen_pixels(x, y, width, height);
  ASSERT_EQ(after.size(), static_cast<size_t>(width) * height * 3);
  int stale = 0;
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      const guchar* now = &after[(static_cast<size_t>(row) * width + col) * 3];
      const guchar* was = &before[(static_cast<size_t>(y + row) * screen_width + x + col) * 3];
      if (std::abs(now[0] - was[0]) > 30 || std::abs(now[1] - was[1]) > 30 ||
          std::abs(now[2] - was[2]) > 30) {
        ++stale;
      }
    }
  }
  EXPECT_LT(stale, width * height / 100)
      << stale << " of " << width * height << " pixels where the menu was did not come back";
}

// The colour the screen shows at the middle of the page area; (-1, -1, -1) when unreadable.
std::array<int, 3> colour_at_page_middle(WebKitWebView* view) {
  int x = 0;
  int y = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view)), &x, &y);
  GtkAllocation allocation;
  gtk_widget_get_allocation(GTK_WIDGET(view), &allocation);
  auto pixel = screen_pixels(x + allocation.x + allocation.width / 2,
                             y + allocation.y + allocation.height / 2, 1, 1);
  if (pixel.size() != 3) return {-1, -1, -1};
  return {pixel[0], pixel[1], pixel[2]};
}

std::array<int, 3> rgb_of(const GdkRGBA& colour) {
  return {static_cast<int>(colour.red * 255 + 0.5), static_cast<int>(colour.green * 255 + 0.5),
          static_cast<int>(colour.blue * 255 + 0.5)};
}

// Until the page paints (at launch, at every reload) WebKit fills the view with its own
// background: the theme's page background, never white in the dark theme. A page that paints
// no background of its own shows the same.
TEST_F(ShellWindow, WhereThePageHasNotPaintedTheViewShowsTheThemesBackground) {
  WebKitWebView* view = shell_->main_view();
  auto view_background = [view] {
    GdkRGBA colour;
    webkit_web_view_get_background_color(view, &colour);
    return rgb_of(colour);
  };
  auto set_theme = [](const std::string& theme) {
    auto reply = evaluate("return await vynShell.invoke('update_settings', {patch: {theme: '" +
                          theme + "'}})");
    EXPECT_EQ(reply["ok"]["theme"], theme) << reply;
  };
  const auto dark = rgb_of(kDarkPageBackground);
  const auto light = rgb_of(kLightPageBackground);

  evaluate("for (const e of [document.documentElement, document.body])"
           " e.style.background = 'transparent'");
  std::array<int, 3> shown{};
  EXPECT_EQ(view_background(), dark);  // the desktop prefers dark
  EXPECT_TRUE(pump_until([&] { return (shown = colour_at_page_middle(view)) == dark; }))
      << shown[0] << ", " << shown[1] << ", " << shown[2];

  portal_->set_scheme(2);
  EXPECT_TRUE(pump_until([&] { return view_background() == light; }));
  EXPECT_TRUE(pump_until([&] { return (shown = colour_at_page_middle(view)) == light; }))
      << shown[0] << ", " << shown[1] << ", " << shown[2];
  set_theme("dark");  // on a light desktop
  EXPECT_EQ(view_background(), dark);  // with the window's chrome, before the page hears
  evaluate("for (const e of [document.documentElement, document.body]) e.style.background = ''");
}

// It takes the page down and brings it back; SetUp waits for the page of any test after it.
TEST_F(ShellWindow, ThePageComesBackAfterItsProcessEndsAndAQuickRepeatAsksFirst) {
  using testing::web_process_of;
  GtkInfoBar* message = shell_->page_stopped_message();
  ASSERT_NE(message, nullptr);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(message)));
  // A reload this test brought about before (a repeated run) does not make the first end
  // below a quick repeat.
  forget_page_reloads(gtk_widget_get_parent(GTK_WIDGET(message)));

  pid_t first = web_process_of(getpid());
  ASSERT_GT(first, 0);
  evaluate("window.beforeCrash = true");
  ASSERT_EQ(kill(first, SIGKILL), 0);
  // Reloaded by itself: a new process, a fresh page.
  ASSERT_TRUE(pump_until([&] {
    pid_t now = web_process_of(getpid());
    return now != 0 && now != first && evaluate("return window.pageReady === true") == true;
  }, 30000));
  EXPECT_EQ(evaluate("return window.beforeCrash === undefined"), true);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(message)));

  // Again, soon after: the message and its reload action instead of a loop.
  pid_t second = web_process_of(getpid());
  ASSERT_EQ(kill(second, SIGKILL), 0);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_visible(GTK_WIDGET(message)); }, 30000));
  pump_for(1000);
  EXPECT_EQ(web_process_of(getpid()), 0) << "the page was reloaded without asking";
  GList* children = gtk_container_get_children(
      GTK_CONTAINER(gtk_info_bar_get_content_area(message)));
  ASSERT_NE(children, nullptr);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(children->data)), kPageStoppedAgainText);
  g_list_free(children);

  gtk_info_bar_response(message, GTK_RESPONSE_OK);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(message)));
  ASSERT_TRUE(pump_until([&] {
    return web_process_of(getpid()) != 0 && evaluate("return window.pageReady === true") == true;
  }, 30000));
}

}  // namespace
}  // namespace vyn::desktop
