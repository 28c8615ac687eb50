// The desktop application: one GtkApplication (the single-instance guard: a second launch
// hands its arguments and working folder to the first and quits), the window "main" holding
// the page, the bridge, the menu, and the start-up of the back end. Main thread only, except
// where a member says otherwise.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "desktop/app_config.h"
#include "desktop/backend.h"
#include "desktop/bridge.h"
#include "desktop/open_request_screen.h"

namespace vyn::desktop {

struct ShellOptions {
  AppContext context;
  BackendFactory make_backend;
  // Off only for tests that run several shells in one process.
  bool single_instance = true;
};

class Shell {
 public:
  explicit Shell(ShellOptions options);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Runs the event loop until the application quits, then quits the back end (ending every git
  // it runs); the exit status of the process. A second launch returns here at once, once the
  // first instance has its arguments.
  int run(int argc, char** argv);

  // For tests: registers the application (which runs the set-up) and opens the window without
  // running the loop; the caller iterates the default main context.
  bool start();

  GtkApplication* application() const { return app_; }
  GtkWindow* main_window() const { return window_; }
  WebKitWebView* main_view() const { return view_; }
  std::shared_ptr<Backend> backend() const { return backend_; }
  // The message shown when the page's process ended twice in a short time; null without a
  // window.
  GtkInfoBar* page_stopped_message() const;
  std::shared_ptr<EventSink> sink() const { return sink_; }

  // The second launch's arguments (program first) and working folder arrived.
  void on_second_instance(const std::vector<std::string>& arguments, const std::string& cwd);
  // The system asked to open these URLs.
  void on_open_request(const std::vector<std::string>& urls);
  // Un-minimises, shows and focuses the window "main", when there is one.
  void focus_main_window();

 private:
  static void on_startup(GApplication* app, gpointer self);
  static void on_activate(GApplication* app, gpointer self);
  static int on_command_line(GApplication* app, GApplicationCommandLine* line, gpointer self);
  static void on_open(GApplication* app, GFile** files, gint count, gchar* hint, gpointer self);
  static void on_shutdown(GApplication* app, gpointer self);

  void set_up();
  void ensure_window();
  bool shell_command(const std::string& command, const nlohmann::json& payload, Reply& reply);

  ShellOptions options_;
  GtkApplication* app_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_manager_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* page_box_ = nullptr;  // the view and the message above it
  std::shared_ptr<EventSink> sink_;
  std::shared_ptr<Backend> backend_;
  std::unique_ptr<Bridge> bridge_;
  OpenRequestScreen open_screen_;
};

}  // namespace vyn::desktop
