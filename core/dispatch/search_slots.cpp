/*
 * Passes one search's result from the thread running git to the command waiting on it, and keeps
 * at most one live search per repository id. SearchSlots::enter swaps the new run into its slot
 * and then replaces the old run. finish, replace and the deadline in wait race under each run's
 * own mutex, and whichever first sets output_ or replaced_ decides the End the waiter sees.
 */
#include "core/dispatch/search_slots.h"

#include <utility>

namespace vyn::dispatch {

void SearchRun::finish(Result<std::string> output) {
  {
    std::lock_guard lock(mutex_);
    // A result that arrives after a replace or a timeout is dropped, and a second finish cannot
    // overwrite the first.
    if (replaced_ || output_) return;
    output_ = std::move(output);
  }
  cv_.notify_all();
}

void SearchRun::replace() {
  {
    std::lock_guard lock(mutex_);
    // Once a result is stored, replace does nothing, so the waiter still receives that result.
    if (output_) return;
    replaced_ = true;
  }
  stop_.request_stop();
  cv_.notify_all();
}

std::pair<SearchRun::End, std::optional<Result<std::string>>> SearchRun::wait(
    std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  const bool ended = cv_.wait_until(lock, deadline, [&] { return replaced_ || output_; });
  if (!ended) {
    replaced_ = true;  // a late result is dropped
    lock.unlock();
    stop_.request_stop();
    return {End::timed_out, std::nullopt};
  }
  if (output_) return {End::finished, std::move(output_)};
  return {End::replaced, std::nullopt};
}

void SearchSlots::enter(std::uint32_t repo_id, const std::shared_ptr<SearchRun>& run) {
  std::shared_ptr<SearchRun> older;
  {
    std::lock_guard lock(mutex_);
    auto& slot = running_[repo_id];
    older = std::exchange(slot, run);
  }
  // replace runs after the slots mutex is released, so no thread holds both locks at once.
  if (older) older->replace();
}

void SearchSlots::leave(std::uint32_t repo_id, const std::shared_ptr<SearchRun>& run) {
  std::lock_guard lock(mutex_);
  auto it = running_.find(repo_id);
  // The pointer comparison keeps an older run that is leaving from clearing a slot that a newer
  // run has already taken.
  if (it != running_.end() && it->second == run) running_.erase(it);
}

}  // namespace vyn::dispatch
