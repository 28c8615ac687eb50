// How the web view draws. WebKit's accelerated compositing runs its layers through OpenGL; with
// no GPU the driver is a software rasteriser, and compositing through it is far slower than
// WebKit's plain software painting: on a machine without a GPU the window waited seconds to
// draw a page that had its rows long before. So compositing is turned off where no GPU can be
// reached (no DRM render node this process may open); elsewhere WebKit keeps its own choice.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>

namespace vyn::desktop {

inline constexpr const char* kDriFolder = "/dev/dri";

// A render node ("renderD…") in `dri_folder` that this process can open for reading and writing.
// Safe on any thread.
bool has_usable_render_node(const std::filesystem::path& dri_folder = kDriFolder);

// Turns accelerated compositing off in `settings` when `dri_folder` offers no usable render
// node; leaves the settings as they are otherwise. Main thread only.
void apply_render_policy(WebKitSettings* settings, const std::filesystem::path& dri_folder = kDriFolder);

}  // namespace vyn::desktop
