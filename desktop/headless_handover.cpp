#include "desktop/headless_handover.h"

#include <gio/gio.h>

#include <string>

namespace vyn::desktop {

std::optional<int> hand_over_to_running_instance(std::string_view application_id, int argc,
                                                 char** argv) {
  // A plain GApplication with the shell's identity and flags: registering it asks the bus
  // whether an instance runs, and running it as the remote forwards the command line exactly
  // as the shell's own second launch does. Unlike the GTK application it never opens a display.
  std::string id(application_id);
  GApplication* app = g_application_new(
      id.c_str(), static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                                 G_APPLICATION_HANDLES_OPEN));
  GError* error = nullptr;
  if (!g_application_register(app, nullptr, &error) || !g_application_get_is_remote(app)) {
    // Not registered, or this process took the name as the first: it gives the name back
    // with the application.
    if (error != nullptr) g_error_free(error);
    g_object_unref(app);
    return std::nullopt;
  }
  int status = g_application_run(app, argc, argv);
  g_object_unref(app);
  return status;
}

}  // namespace vyn::desktop
