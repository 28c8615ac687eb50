/*
 * Builds the start-up context only once the asset table has proved it can serve the index page, so
 * a build without one throws early.
 */
#include "desktop/app_config.h"

#include <stdexcept>

#include "desktop/asset_server.h"

namespace vyn::desktop {

AppContext generated_context(AssetTable assets) {
  if (!serve_asset(assets, "/index.html")) {
    throw std::runtime_error("the embedded assets hold no readable /index.html");
  }
  AppContext context;
  context.assets = assets;
  return context;
}

}  // namespace vyn::desktop
