// How a watcher failure reaches the user: once per repository, whichever of its two watchers
// fails first, through the flag the repository shares with both. Safe from any thread: the flag
// is set by one atomic exchange, so two failures at once give one report.
#pragma once

#include <atomic>

#include "core/error.h"
#include "core/watcher/listener.h"

namespace vyn::watcher {

// "Live updates are unavailable for this repository: {}" (io) around `error`'s message.
CoreError live_updates_unavailable(const CoreError& error);
// "Changes to files are not seen as they happen in this repository ({}); they are read when the
// window comes back to the front." (io), with `error`'s message without its final full stops.
CoreError tree_watch_unavailable(const CoreError& error);

// The git-directory watcher's failure: the first of the repository goes to
// listener.live_updates_failed, later ones are dropped.
void report_live_updates_unavailable(std::atomic<bool>& reported, RepoListener& listener,
                                     const CoreError& error);
// The working-tree watcher's failure, likewise through listener.tree_watch_failed.
void report_tree_watch_unavailable(std::atomic<bool>& reported, RepoListener& listener,
                                   const CoreError& error);

}  // namespace vyn::watcher
