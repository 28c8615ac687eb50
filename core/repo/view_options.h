// The history view's options, as the page sets them. Plain value.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vyn::repo {

struct ViewOptions {
  std::optional<std::vector<std::string>> branches;  // absent: every branch
  bool show_remotes = true;
  bool show_tags = true;
  bool show_stashes = true;

  bool operator==(const ViewOptions&) const = default;
};

}  // namespace vyn::repo
