// The text under which the store keeps a path: the real path when it can be had, else the
// path as given, with invalid UTF-8 replaced. Blocking (asks the file system).
#pragma once

#include <filesystem>
#include <string>

namespace vyn::store {

std::string key_form(const std::filesystem::path& path);

}  // namespace vyn::store
