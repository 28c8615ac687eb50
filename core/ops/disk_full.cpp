#include "core/ops/disk_full.h"

#include <cerrno>
#include <system_error>

#include "core/text.h"

namespace vyn::ops::explain {
namespace {

// What git prints when a write finds no room: its own phrase for the files it checksums (the
// index, packs), and the system's text everywhere else.
bool says_full(std::string_view line) {
  return line.find("Out of diskspace") != std::string_view::npos ||
         line.find("No space left on device") != std::string_view::npos;
}

// The first text between single quotes: git quotes the file it could not write.
std::optional<std::string_view> quoted(std::string_view line) {
  const std::size_t open = line.find('\'');
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = line.find('\'', open + 1);
  if (close == std::string_view::npos || close == open + 1) return std::nullopt;
  return line.substr(open + 1, close - open - 1);
}

}  // namespace

std::optional<std::string> disk_full(std::string_view text) {
  for (std::string_view line : text::lines(text)) {
    if (!says_full(line)) continue;
    const std::string reason = std::generic_category().message(ENOSPC);
    if (auto path = quoted(line)) return "Could not write " + std::string(*path) + ": " + reason + ".";
    return "git could not write its files: " + reason + ".";
  }
  return std::nullopt;
}

}  // namespace vyn::ops::explain
