// Where HEAD stands. Plain value.
#pragma once

#include <optional>
#include <string>

namespace vyn::git {

struct HeadInfo {
  std::optional<std::string> branch;  // short branch name; absent when HEAD is detached
  std::optional<std::string> hash;    // absent when HEAD resolves to no commit (unborn)

  bool operator==(const HeadInfo&) const = default;
};

}  // namespace vyn::git
