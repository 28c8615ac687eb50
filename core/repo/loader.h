// The background history load: streams git's log into the pending or current model page by
// page, publishing snapshots as rows arrive. A newer load supersedes an older one.
#pragma once

#include <cstdint>
#include <memory>

#include "core/event_sink.h"
#include "core/repo/repo.h"

namespace vyn::repo::loader {

// A load task publishes its first snapshot at this many rows, then at most once per interval.
inline constexpr std::uint32_t kFirstPublishRows = 500;
inline constexpr auto kPublishInterval = std::chrono::milliseconds(150);
// Pages are applied together, up to this many commits in one hold of the slot lock: about a
// millisecond of work, short enough for row requests waiting behind it.
inline constexpr std::size_t kMostCommitsPerHold = 1000;
// How long the appender waits for that many commits to queue up before it applies what it has:
// short against the first-snapshot and publish intervals, long against git's small pieces.
inline constexpr auto kGatherPages = std::chrono::milliseconds(10);

// Starts a load. The caller holds the slot's write lock and passes the slot it guards.
void start_load(const std::shared_ptr<Repo>& repo, Slot& slot, std::shared_ptr<EventSink> sink);

// Sets load_id to none when it still holds `load`, remembering `load` as abandoned.
bool clear_load_id(Repo& repo, std::uint64_t load);

}  // namespace vyn::repo::loader
