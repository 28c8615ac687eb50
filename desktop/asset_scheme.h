// Serves the application's origin (vyn://app/) from the embedded assets: registered secure and
// CORS-enabled so that module scripts load, every response with the content security policy.
// Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include "desktop/asset.h"

namespace vyn::desktop {

// Registers the scheme on `context`; `assets` must outlive it.
void register_asset_scheme(WebKitWebContext* context, AssetTable assets);

// Whether a navigation to `uri` stays inside the application's origin.
bool is_app_uri(std::string_view uri);

}  // namespace vyn::desktop
