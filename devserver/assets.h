// The built page, served from a folder: the file a request path names, with its media type,
// or the page itself for paths that name no file (the page's own routes). Reads the disk on
// every request, so a rebuilt page is served without a restart. Pure apart from file reads.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vyn::devserver {

struct Asset {
  std::string body;
  std::string media_type;
};

// The media type for a file name's extension.
std::string media_type_of(std::string_view file_name);

// The answer for GET `path`: the named file inside `root`; index.html for "/" and for a path
// whose last part has no extension; none for a missing file, a folder or a path that would
// leave `root`, also through a link: a file counts only when its resolved path lies inside
// `root` resolved.
std::optional<Asset> find_asset(const std::filesystem::path& root, std::string_view path);

}  // namespace vyn::devserver
