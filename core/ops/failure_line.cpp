#include "core/ops/failure_line.h"

#include <algorithm>
#include <vector>

#include "core/text.h"

namespace vyn::ops::explain {
namespace {

using text::trim;

// git's own progress lines (its own and the remote's), and the header that names the remote.
bool is_progress(std::string_view line) {
  if (line.starts_with("remote:")) line = trim(line.substr(7));
  static constexpr std::string_view kProgress[] = {
      "Enumerating objects", "Counting objects", "Compressing objects", "Writing objects",
      "Receiving objects",   "Resolving deltas", "Unpacking objects",   "Delta compression",
      "Total ",              "To ",              "From "};
  return std::any_of(std::begin(kProgress), std::end(kProgress),
                     [line](std::string_view p) { return line.starts_with(p); });
}

}  // namespace

std::optional<std::string> failure_line(std::string_view text) {
  std::vector<std::string_view> lines = text::lines(text);
  for (auto& line : lines) line = trim(line);
  auto first = [&lines](auto&& wanted) -> std::optional<std::string> {
    for (std::string_view line : lines) {
      if (!line.empty() && wanted(line)) return std::string(line);
    }
    return std::nullopt;
  };
  if (auto line = first([](std::string_view l) {
        return l.starts_with("! [remote rejected]") || l.starts_with("! [rejected]");
      })) {
    return line;
  }
  if (auto line = first([](std::string_view l) {
        return l.starts_with("error:") || l.starts_with("fatal:");
      })) {
    return line;
  }
  if (auto line = first([](std::string_view l) {
        return l.starts_with("remote:") && !trim(l.substr(7)).empty() && !is_progress(l);
      })) {
    return line;
  }
  return first([](std::string_view l) { return !is_progress(l); });
}

}  // namespace vyn::ops::explain
