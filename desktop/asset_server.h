// Answers the web view's requests for the application's own origin out of an asset table.
// Pure functions over read-only tables: safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/asset.h"

namespace vyn::desktop {

// Sent with every response. Scripts, styles, images and connections come only from the
// application's origin (images also from data: URLs); inline styles are allowed, inline
// scripts are not. The bridge is a script message handler, so no further connect source.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'self'";

struct ServedAsset {
  std::string path;  // the key that answered (the fallback page for an unknown path)
  std::string content_type;
  std::string body;
};

// The Brotli-decoded bytes, or none when they are not a whole, valid stream of exactly
// `expected_size` bytes.
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size,
                                             std::size_t expected_size);

std::string_view content_type_for(std::string_view path);

// The asset at `path` ("" and "/" mean "/index.html"); a path with no asset gets
// "/index.html". None only when the table holds no usable page at all.
std::optional<ServedAsset> serve_asset(AssetTable table, std::string_view path);

}  // namespace vyn::desktop
