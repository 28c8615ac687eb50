/*
 * Chooses whether WebKit may use hardware acceleration by looking for a DRM render node this
 * process can read and write.
 */
#include "desktop/render_policy.h"

#include <unistd.h>

#include <system_error>

namespace vyn::desktop {

bool has_usable_render_node(const std::filesystem::path& dri_folder) {
  std::error_code error;
  std::filesystem::directory_iterator it(dri_folder, error);
  // A missing or unreadable folder counts as no render node, so acceleration is turned off.
  if (error) return false;
  for (const auto& entry : it) {
    if (!entry.path().filename().string().starts_with("renderD")) continue;
    // The first accessible renderD entry is enough; others are not checked.
    if (access(entry.path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

void apply_render_policy(WebKitSettings* settings, const std::filesystem::path& dri_folder) {
  if (has_usable_render_node(dri_folder)) return;
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace vyn::desktop
