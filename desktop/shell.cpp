/*
 * Builds and drives the GtkApplication: on startup it sets up the back end, bridge and web
 * context; on activate it creates the window; and it turns remote launches and open requests into
 * folder lists. Those lists leave the main loop through open_in_background, which hands them to
 * the process-wide opened-folders record from a worker. The window holds a recovering page box
 * around one web view. Its destroy handler clears window_, view_ and page_box_, which the other
 * members check before use. set_up must run before ensure_window, because the view needs the web
 * context and content manager made there.
 */
#include "desktop/shell.h"

#include <filesystem>
#include <utility>

#include "desktop/app_icon.h"
#include "desktop/asset_scheme.h"
#include "desktop/color_scheme.h"
#include "desktop/envelope.h"
#include "desktop/folder_drop.h"
#include "desktop/launch_folders.h"
#include "desktop/launch_marks.h"
#include "desktop/main_loop.h"
#include "desktop/menu.h"
#include "desktop/open_request_screen.h"
#include "desktop/opened_folders.h"
#include "desktop/page_recovery.h"
#include "desktop/popup_repaint.h"
#include "desktop/render_policy.h"
#include "desktop/page_script.h"
#include "desktop/shell_sink.h"

namespace vyn::desktop {

namespace {

Shell* self_of(gpointer data) { return static_cast<Shell*>(data); }

// The hand-over may wait for the record's lock while the core takes folders: never on the
// main loop.
void open_in_background(FolderList folders) {
  if (folders.empty()) return;
  // The folder list is moved into the task, so the caller keeps nothing.
  bool started = run_on_worker([folders = std::move(folders)]() mutable {
    opened_folders().open_paths(std::move(folders));
  });
  (void)started;  // with no thread to spare, the folders are dropped like a failed request
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      const char* uri = webkit_uri_request_get_uri(request);
      // Returning FALSE leaves the decision to WebKit's default, which loads the URI; any non-app
      // URI, or one that is null, is ignored and reported as handled.
      if (uri != nullptr && is_app_uri(uri)) return FALSE;  // the default: go ahead
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // Requests for new windows are always refused.
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // no new windows
}

// Owns the heap Reply made in shell_command. A cancel, or an accept with no filename, answers an
// ok envelope holding null; otherwise it holds the chosen path. Then it frees the Reply and drops
// the dialog's reference.
void answer_folder_choice(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* reply = static_cast<Reply*>(data);
  nlohmann::json chosen = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = std::string(path);
      g_free(path);
    }
  }
  (*reply)(envelope_text(ok_envelope(std::move(chosen))));
  delete reply;
  g_object_unref(dialog);
}

}  // namespace

Shell::Shell(ShellOptions options) : options_(std::move(options)) {
  std::string id(options_.context.application_id);
  // HANDLES_COMMAND_LINE routes every launch, including a remote one, through on_command_line;
  // HANDLES_OPEN routes file and URI opens to on_open.
  auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                              G_APPLICATION_HANDLES_OPEN);
  // Without single-instance, each shell registers on its own and no launch is forwarded to
  // another.
  if (!options_.single_instance) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  app_ = gtk_application_new(id.c_str(), flags);
  g_signal_connect(app_, "startup", G_CALLBACK(on_startup), this);
  g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);
  g_signal_connect(app_, "command-line", G_CALLBACK(on_command_line), this);
  g_signal_connect(app_, "open", G_CALLBACK(on_open), this);
  g_signal_connect(app_, "shutdown", G_CALLBACK(on_shutdown), this);
}

Shell::~Shell() {
  // The window goes first, so the view is torn down while the content manager and web context
  // still exist.
  if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
  if (content_manager_ != nullptr) {
    // The manager may outlive this shell (WebKit keeps references); the bridge does not.
    if (bridge_) g_signal_handlers_disconnect_by_data(content_manager_, bridge_.get());
    g_object_unref(content_manager_);
  }
  if (web_context_ != nullptr) g_object_unref(web_context_);
  // Still screening only when the loop never ran (tests start the shell without it).
  stop_screening_open_requests(open_screen_);
  g_object_unref(app_);
}

int Shell::run(int argc, char** argv) {
  const int status = g_application_run(G_APPLICATION(app_), argc, argv);
  // git runs in sessions of its own: a fetch or an operation still running would outlive us.
  if (backend_) backend_->quit();
  return status;
}

bool Shell::start() {
  GError* error = nullptr;
  // Registering emits startup, and so set_up, on the primary instance; activate then builds the
  // window.
  if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
    g_printerr("vyn: could not register the application: %s\n",
               error != nullptr ? error->message : "no reason given");
    if (error != nullptr) g_error_free(error);
    return false;
  }
  g_application_activate(G_APPLICATION(app_));
  return true;
}

void Shell::on_startup(GApplication*, gpointer self) { self_of(self)->set_up(); }

// The last moment the application is registered: past it, its bus connection is gone.
void Shell::on_shutdown(GApplication*, gpointer self) {
  stop_screening_open_requests(self_of(self)->open_screen_);
}

void Shell::on_activate(GApplication*, gpointer self) {
  self_of(self)->ensure_window();
  self_of(self)->focus_main_window();
}

int Shell::on_command_line(GApplication* app, GApplicationCommandLine* line, gpointer self) {
  // A local launch only activates; a remote one has its arguments and cwd copied out before argv
  // is freed, with a null cwd passed as an empty string.
  if (!g_application_command_line_get_is_remote(line)) {
    // Our own launch: its folder is the launch path, which the core reads itself.
    g_application_activate(app);
    return 0;
  }
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(line, &argc);
  std::vector<std::string> arguments(argv, argv + argc);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(line);
  self_of(self)->on_second_instance(arguments, cwd != nullptr ? cwd : "");
  return 0;
}

void Shell::on_open(GApplication*, GFile** files, gint count, gchar*, gpointer self) {
  std::vector<std::string> urls;
  // Each GFile is turned into its URI string; the hint is not used.
  for (gint i = 0; i < count; ++i) {
    gchar* uri = g_file_get_uri(files[i]);
    urls.emplace_back(uri);
    g_free(uri);
  }
  self_of(self)->on_open_request(urls);
}

void Shell::on_second_instance(const std::vector<std::string>& arguments, const std::string& cwd) {
  open_in_background(second_launch_folders(arguments, cwd));
  focus_main_window();
}

void Shell::on_open_request(const std::vector<std::string>& urls) {
  FolderList folders = open_request_folders(urls);
  // A request that yields no folders changes nothing, not even the window.
  if (folders.empty()) return;
  open_in_background(std::move(folders));
  // An open request may be what started the application: it needs its window then.
  ensure_window();
  focus_main_window();
}

GtkInfoBar* Shell::page_stopped_message() const {
  return page_box_ != nullptr ? desktop::page_stopped_message(page_box_) : nullptr;
}

void Shell::focus_main_window() {
  if (window_ == nullptr) return;
  // Deiconify and show before present, so a minimised or hidden window comes back to the front.
  gtk_window_deiconify(window_);
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

void Shell::set_up() {
  // Screening starts first, while the application is just registered.
  open_screen_ = screen_open_requests(G_APPLICATION(app_));
  install_menu(app_, options_.context,
               MenuTargets{[this] { return window_; }, [this] { return view_; }});

  follow_desktop_color_scheme();
  install_default_icon();
  repaint_after_popups(app_);

  // The sink must exist before the factory, which receives it.
  sink_ = std::make_shared<ShellSink>(app_);
  backend_ = options_.make_backend(sink_);

  web_context_ = webkit_web_context_new();
  // The scheme is registered on the context before any view uses it.
  register_asset_scheme(web_context_, options_.context.assets);

  content_manager_ = webkit_user_content_manager_new();
  // Copied into a std::string, since webkit_user_script_new needs a null-terminated C string.
  std::string script(kPageScript);
  WebKitUserScript* user_script = webkit_user_script_new(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(content_manager_, user_script);
  // Drops this function's reference; the manager keeps the script.
  webkit_user_script_unref(user_script);
  bridge_ = std::make_unique<Bridge>(
      backend_, [this](const std::string& command, const nlohmann::json& payload, Reply& reply) {
        return shell_command(command, payload, reply);
      });
  bridge_->attach(content_manager_);

  // The core is created in the background so that the page's first command finds it ready;
  // the outcome is dropped here (a failure stays with the back end for every later command).
  // The window's chrome takes the stored theme as soon as the core has read it.
  auto backend = backend_;
  // The task captures its own copy of the back-end pointer, so it keeps the back end alive even if
  // the shell goes first. The theme is posted to the main thread, because follow_theme_setting
  // touches GTK.
  run_on_worker([backend] {
    if (backend->get_core()) launch_marks::mark(launch_marks::kCoreCreated);
    if (auto theme = backend->theme_setting()) {
      post_to_main([theme = std::move(*theme)] { follow_theme_setting(theme); });
    }
  });
}

void Shell::ensure_window() {
  // Builds the window at most once while it exists; after its destroy handler clears window_, a
  // later call builds a new one.
  if (window_ != nullptr) return;
  const WindowConfig& config = options_.context.window;
  std::string title(config.title);

  GtkWidget* window = gtk_application_window_new(app_);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  GdkGeometry limits{};
  limits.min_width = config.min_width;
  limits.min_height = config.min_height;
  // Only the minimum size is set as a hint; the default size stays resizable.
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_widget_set_name(window, std::string(config.label).c_str());
  GList* icons = app_icon_list();
  gtk_window_set_icon_list(GTK_WINDOW(window), icons);
  // The list and this function's icon references are released; the window keeps its own.
  g_list_free_full(icons, g_object_unref);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                            "user-content-manager", content_manager_, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // Scripts cannot open windows, and file URLs get no extra access.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  apply_render_policy(settings);
  paint_page_background(view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  route_folder_drops(view);

  page_box_ = recovering_page_box(view);
  gtk_container_add(GTK_CONTAINER(window), page_box_);
  // Lets the event sink find this view through the window, for event delivery.
  register_event_view(GTK_WINDOW(window), view);
  window_ = GTK_WINDOW(window);
  view_ = view;
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     // Clears the pointers so that focus, commands and the menu see no window
                     // instead of a destroyed one.
                     self_of(self)->window_ = nullptr;
                     self_of(self)->view_ = nullptr;
                     self_of(self)->page_box_ = nullptr;
                   }),
                   this);

  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) {
                     launch_marks::mark(launch_marks::kWindowMapped);
                     // FALSE lets other map-event handlers run too.
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_FINISHED) launch_marks::mark(launch_marks::kPageLoaded);
                   }),
                   nullptr);
  // Loaded after every handler is connected, so the first load is seen by all of them.
  webkit_web_view_load_uri(view, std::string(kStartPage).c_str());
  gtk_widget_show_all(window);
}

// Returns true when it answers one of the four commands below, false for any other command.
bool Shell::shell_command(const std::string& command, const nlohmann::json&, Reply& reply) {
  if (command == "plugin:dialog|open") {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        "Open Repository", window_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Open", "Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // The Reply is moved to the heap so it lives until the dialog answers; answer_folder_choice
    // frees it.
    g_signal_connect(dialog, "response", G_CALLBACK(answer_folder_choice), new Reply(std::move(reply)));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    return true;
  }
  if (command == "plugin:window|close") {
    if (window_ != nullptr) gtk_window_close(window_);
    // Answers ok even when there is no window to close.
    reply(envelope_text(ok_envelope(nullptr)));
    return true;
  }
  if (command == "plugin:window|internal_toggle_maximize") {
    if (window_ != nullptr) {
      if (gtk_window_is_maximized(window_)) {
        gtk_window_unmaximize(window_);
      } else {
        gtk_window_maximize(window_);
      }
    }
    reply(envelope_text(ok_envelope(nullptr)));
    return true;
  }
  if (command == "plugin:window|start_dragging") {
    if (window_ != nullptr) {
      GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
      GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
      if (pointer != nullptr) {
        gint x = 0;
        gint y = 0;
        // Takes the pointer's position on the screen, which is what begin_move_drag expects, and
        // drags with button 1 from there.
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
      }
    }
    reply(envelope_text(ok_envelope(nullptr)));
    return true;
  }
  return false;
}

}  // namespace vyn::desktop
