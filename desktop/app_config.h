// The application's fixed configuration: its name, version, identifier and the one window.
// Compile-time constants and a plain value built once at start-up: safe to share.
#pragma once

#include <string_view>

#include "core/store/app_identity.h"
#include "desktop/asset.h"

namespace vyn::desktop {

inline constexpr std::string_view kProductName = "vyn";
inline constexpr std::string_view kVersion = "0.1.0";
// The single-instance name on the session bus: the same identifier that names the per-user
// configuration folder.
inline constexpr std::string_view kApplicationId = store::kAppId;
// Where the page is served from (a custom scheme registered as secure and CORS-enabled).
inline constexpr std::string_view kScheme = "vyn";
inline constexpr std::string_view kAppOrigin = "vyn://app";
inline constexpr std::string_view kStartPage = "vyn://app/index.html";

struct WindowConfig {
  std::string_view label = "main";
  std::string_view title = kProductName;
  int width = 1280;
  int height = 800;
  int min_width = 800;
  int min_height = 500;
};

// Everything the shell is configured from, built once before the application (on a thread of
// its own with a large stack) and never changed afterwards.
struct AppContext {
  std::string_view product_name = kProductName;
  std::string_view version = kVersion;
  std::string_view application_id = kApplicationId;
  WindowConfig window;
  AssetTable assets;
};

// Checks that the table can serve the page (a broken build must fail here, before any
// window exists) and returns the context. Throws on a table with no usable page.
AppContext generated_context(AssetTable assets);

}  // namespace vyn::desktop
