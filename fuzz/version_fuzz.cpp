/*
 * Passes any input bytes to the git version reader; the result is discarded, so only crashes
 * count.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/git/version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)vyn::git::parse_git_version(text);
  return 0;
}
