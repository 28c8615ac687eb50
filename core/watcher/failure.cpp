/*
 * Wraps a watcher's error in a user-facing io message and reports it at most once per shared flag.
 */
#include "core/watcher/failure.h"

namespace vyn::watcher {

CoreError live_updates_unavailable(const CoreError& error) {
  return CoreError::make(ErrorCode::io,
                         "Live updates are unavailable for this repository: " + error.message,
                         error.detail);
}

CoreError tree_watch_unavailable(const CoreError& error) {
  // Trailing full stops are trimmed so the text reads inside the parentheses: "Out of space."
  // becomes "Out of space".
  std::string_view message = error.message;
  while (message.ends_with('.')) message.remove_suffix(1);
  return CoreError::make(ErrorCode::io,
                         "Changes to files are not seen as they happen in this repository (" +
                             std::string(message) +
                             "); they are read when the window comes back to the front.",
                         error.detail);
}

void report_live_updates_unavailable(std::atomic<bool>& reported, RepoListener& listener,
                                     const CoreError& error) {
  // exchange returns the earlier value, so only the first caller sees false and reports.
  if (reported.exchange(true)) return;
  listener.live_updates_failed(live_updates_unavailable(error));
}

void report_tree_watch_unavailable(std::atomic<bool>& reported, RepoListener& listener,
                                   const CoreError& error) {
  if (reported.exchange(true)) return;
  listener.tree_watch_failed(tree_watch_unavailable(error));
}

}  // namespace vyn::watcher
