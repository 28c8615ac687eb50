/*
 * Reads git's output text line by line for the rejection markers that push and fetch print, and
 * for the question pull asks about diverged branches. Each function trims every line and returns
 * at the first line that matches, so later lines are never looked at. Nothing is kept between
 * calls.
 */
#include "core/ops/rejections.h"

#include "core/text.h"

namespace vyn::ops::explain {

using text::trim;

std::optional<PushRejection> push_rejected(std::string_view text) {
  for (std::string_view line : text::lines(text)) {
    line = trim(line);
    if (!line.starts_with("! [rejected]") && !line.starts_with("! [remote rejected]")) continue;
    // Both endings map to non_fast_forward. A rejected line with none of the listed endings is
    // skipped and the search goes on.
    if (line.ends_with("(fetch first)") || line.ends_with("(non-fast-forward)")) {
      return PushRejection::non_fast_forward;
    }
    if (line.ends_with("(stale info)")) return PushRejection::stale_info;
    if (line.ends_with("(already exists)")) return PushRejection::tag_exists;
  }
  return std::nullopt;
}

std::optional<std::string> fetch_rejected(std::string_view text) {
  for (std::string_view line : text::lines(text)) {
    line = trim(line);
    if (!line.starts_with("! [rejected]") || !line.ends_with("(non-fast-forward)")) continue;
    const std::size_t arrow = line.find("->");
    if (arrow == std::string_view::npos) continue;
    std::string_view local = trim(line.substr(arrow + 2));
    // 18 is the length of "(non-fast-forward)". For example, "! [rejected] main -> main
    // (non-fast-forward)" leaves " main  (non-fast-forward)" after the arrow, and after trimming,
    // cutting and trimming again, "main".
    if (local.ends_with("(non-fast-forward)")) local.remove_suffix(18);
    local = trim(local);
    return "Branch “" + std::string(local) +
           "” has commits of its own that the remote branch does not have, so it cannot simply "
           "be moved forward to it (not a fast-forward). Check it out and pull, to merge or "
           "rebase.";
  }
  return std::nullopt;
}

bool needs_pull_mode(std::string_view text) {
  return text.find("Need to specify how to reconcile divergent branches") != std::string_view::npos;
}

}  // namespace vyn::ops::explain
