// The background fetch of one open repository: the scheduled fetch (quiet, yields to the
// operations, cut when one arrives) and the fetch the user asks for (queued like an operation,
// with progress and generous limits). Both record their outcome in the slot's FetchState,
// publish it and refresh the repository. Every function is safe from any thread; the tasks
// block for git and are run on threads of their own (RepoManager::spawn_background).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/error.h"
#include "core/git/stop.h"
#include "core/rt/fifo_mutex.h"

namespace vyn::repo {

class Repo;
class RepoManager;

// A user fetch that keeps finding a fetch run under way gives up after this many tries. Each
// try first waits for the scheduled fetch to let go, so a sound run is never turned away.
inline constexpr int kFetchAttempts = 8;

// What a scheduled fetch holds through its run: fetch_lock and its cancel signal.
struct ScheduledHold {
  rt::FifoMutex::Guard lock;
  std::shared_ptr<git::Stop> cancel;
};

enum class FetchSkip : std::uint8_t { already_fetching, no_remotes, closed };

// A fetch run's result: skipped with its reason, or the git run's own.
struct FetchRunResult {
  std::optional<FetchSkip> skipped;
  Result<void> outcome;
};

// The entry of both fetches: looks the repository up by id and runs the scheduled fetch or
// queues the user's. Reports nothing to its caller: the outcome lands in the slot.
void fetch_entry_task(const std::shared_ptr<RepoManager>& manager, std::uint32_t id,
                      bool scheduled);

// The queued part of a user fetch: waits its turn on op_queue, stops a scheduled fetch, fetches.
// Clears fetch_deferred however it ends.
Result<void> deferred_fetch_task(const std::shared_ptr<RepoManager>& manager,
                                 const std::shared_ptr<Repo>& repo);

// Marks the fetch as running (refused while one runs, without remotes or once closed),
// publishes that, and runs git. The running flag is cleared however the git run ends.
FetchRunResult fetch_run(std::optional<ScheduledHold> hold,
                         const std::shared_ptr<RepoManager>& manager,
                         const std::shared_ptr<Repo>& repo);

// Runs git fetch and records the outcome; given a hold, as the scheduled fetch.
Result<void> git_fetch_task(std::optional<ScheduledHold> hold,
                            const std::shared_ptr<RepoManager>& manager,
                            const std::shared_ptr<Repo>& repo);

// Stops a running scheduled fetch and returns once no scheduled fetch holds the repository.
// The operations call it right after they have taken op_queue.
void cancel_fetch_and_wait(Repo& repo);

// Publishes a snapshot when the running operation's queued count no longer equals waiting_ops.
void publish_waiting_ops(RepoManager& manager, Repo& repo);

namespace fetch {

// Clears fetch_cancel when it still holds `signal` (the same instance).
void forget_cancel(Repo& repo, const std::shared_ptr<git::Stop>& signal);

}  // namespace fetch
}  // namespace vyn::repo
