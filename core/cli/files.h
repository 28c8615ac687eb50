// Recognising, writing and removing the launcher file. Blocking file work; no shared state.
// Within one process, installs are serialised by their callers.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vyn::cli {

// One of the first four lines of the file's first 512 bytes begins with "# " or "rem " and the
// marker text. A file that cannot be read has no marker.
bool has_marker(const std::filesystem::path& file);

// Writes folder/vyn (mode 0755), replacing only a launcher with the marker. The launcher's path.
Result<std::filesystem::path> install(const std::filesystem::path& folder, std::string_view script);

// The refusal for something at the launcher's place that the application did not write.
CoreError describe_entry(const std::filesystem::path& folder, const std::filesystem::path& target,
                         mode_t type, off_t size);

// The first PATH folder's launcher that has the marker.
std::optional<std::filesystem::path> installed(std::string_view path);

// Removes every launcher with the marker on the PATH; the paths removed. The first removal
// that fails stops it, and the ones before it stay removed.
Result<std::vector<std::filesystem::path>> uninstall(std::string_view path);

}  // namespace vyn::cli
