/*
 * Turns a path into the store's key: realpath resolves links and relative parts when the path
 * exists, else the path is used as given.
 */
#include "core/store/keys.h"

#include <climits>
#include <cstdlib>

#include "core/utf8.h"

namespace vyn::store {

std::string key_form(const std::filesystem::path& path) {
  char buffer[PATH_MAX];
  if (!path.empty() && ::realpath(path.c_str(), buffer) != nullptr) return utf8::lossy(buffer);
  return utf8::lossy(path.native());
}

}  // namespace vyn::store
