/*
 * Turns a request path into a decoded asset. The path is looked up in the table, and an unknown
 * path gets the index page. The stored Brotli bytes are decompressed and checked against the
 * recorded size, and a content type is picked from the file extension of the asset actually
 * served.
 */
#include "desktop/asset_server.h"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace vyn::desktop {

namespace {

constexpr std::string_view kIndex = "/index.html";

// An entry with no compressed data is skipped, as if it were absent.
const Asset* find(AssetTable table, std::string_view path) {
  for (const Asset& asset : table) {
    if (asset.compressed != nullptr && asset.path == path) return &asset;
  }
  return nullptr;
}

// Only a dot after the last slash counts: "/assets/app.js" gives "js", "/v1.2/readme" and "/file"
// give nothing, and "/file." gives an empty extension.
std::string_view extension_of(std::string_view path) {
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

}  // namespace

std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size,
                                             std::size_t expected_size) {
  // One extra byte of room lets a stream longer than announced show itself as an error.
  std::string out(expected_size + 1, '\0');
  std::size_t out_size = out.size();
  auto result = BrotliDecoderDecompress(size, data, &out_size,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  // out_size is read and written: it holds the room on entry and the bytes written on return, so a
  // short stream fails the size check.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != expected_size) return std::nullopt;
  out.resize(out_size);
  return out;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"ico", "image/x-icon"},
      {"webp", "image/webp"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"txt", "text/plain; charset=utf-8"},
      {"wasm", "application/wasm"},
  }};
  std::string_view ext = extension_of(path);
  // Matching is exact and case-sensitive, so "PNG" or an empty extension falls through to the
  // octet-stream default.
  for (auto& [known, type] : kTypes) {
    if (ext == known) return type;
  }
  return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(AssetTable table, std::string_view path) {
  if (path.empty() || path == "/") path = kIndex;
  const Asset* asset = find(table, path);
  // The result carries the fallback's own path and type, so "/settings" is answered as
  // "/index.html" with the HTML type.
  if (asset == nullptr) asset = find(table, kIndex);
  if (asset == nullptr) return std::nullopt;
  auto body = brotli_decompress(asset->compressed, asset->compressed_size, asset->size);
  if (!body) return std::nullopt;
  return ServedAsset{std::string(asset->path), std::string(content_type_for(asset->path)),
                     std::move(*body)};
}

}  // namespace vyn::desktop
