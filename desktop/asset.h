// One file of the page's build output, stored Brotli-compressed in the program. The tables are
// generated at build time (tools/pack_assets.cpp) and are read-only: safe to share.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace vyn::desktop {

struct Asset {
  std::string_view path;  // below the build output, with a leading "/"
  const unsigned char* compressed;
  std::size_t compressed_size;
  std::size_t size;  // once decompressed
};

using AssetTable = std::span<const Asset>;

// The page's build output (or the placeholder page when the front end was not built).
AssetTable embedded_assets();

}  // namespace vyn::desktop
