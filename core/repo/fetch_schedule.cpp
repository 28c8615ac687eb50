/*
 * Runs one schedule task per manager: it asks the manager which open repositories are due, spawns
 * their scheduled fetches, then sleeps until the earliest next due time or a wake-up. The setters
 * change the shared Schedule under schedule_mutex_ and notify wake_, so a sleep planned with old
 * inputs is cut short and replanned. Each repository's last fetch time sits in its fetch_clock,
 * guarded by fetch_clock_mutex.
 */
#include "core/repo/fetch_schedule.h"

#include <vector>

#include "core/repo/fetch.h"
#include "core/repo/manager.h"
#include "core/repo/worktree_reads.h"

namespace vyn::repo {
namespace fetch {

Due due_check(Clock::time_point now, std::chrono::seconds interval,
              Clock::time_point focus_changed, bool focused, Clock::time_point& last) {
  if (interval.count() == 0) return {};
  Clock::time_point next = last + interval;
  const Clock::time_point limit = focus_changed + kUnfocusedGrace;
  // Unfocused past the grace period, or with the next due time at or past its end: not due, and
  // last stays put.
  if (!focused && (now >= limit || next >= limit)) return {};
  const bool due = next <= now;
  if (due) {
    last = now;
    next = now + interval;
  }
  // Example: interval 300 s, focus lost at t0, last at t0, now t0+310. The fetch is due, but the
  // new next, t0+610, lies past the limit t0+600, so no next time is returned.
  if (!focused && next >= limit) return {due, std::nullopt};
  return {due, next};
}

bool sleep_or_wake(rt::Notify& wake, std::optional<Clock::time_point> until, std::stop_token st) {
  if (!until) {
    wake.wait(st);
  } else {
    // Rounded up to whole milliseconds so the wait does not end just short of until; a time
    // already past skips the wait.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now());
    if (left.count() > 0) wake.wait_for(left, st);
  }
  return !st.stop_requested();
}

void schedule_loop(std::stop_token st, std::weak_ptr<RepoManager> weak,
                   std::shared_ptr<rt::Notify> wake) {
  while (!st.stop_requested()) {
    std::optional<Clock::time_point> next;
    {
      // The strong reference lives only in this block, so the sleep below holds the manager weakly
      // and the loop ends once it is gone.
      auto manager = weak.lock();
      if (!manager) return;
      next = manager->start_due_fetches();
    }
    if (!sleep_or_wake(*wake, next, st)) return;
  }
}

}  // namespace fetch

void RepoManager::start_schedule(const std::shared_ptr<Repo>&) {
  std::lock_guard lock(scheduler_mutex_);
  if (scheduler_.finished()) {  // not spawned yet
    scheduler_ = rt::Task::spawn(
        [weak = weak_from_this(), wake = wake_](std::stop_token st) {
          fetch::schedule_loop(st, weak, wake);
        });
  }
  // Wakes the loop so it recomputes due times at once instead of after its current sleep.
  wake_->notify();
}

void RepoManager::set_fetch_interval(std::uint32_t secs) {
  {
    std::lock_guard lock(schedule_mutex_);
    schedule_.interval = std::chrono::seconds(secs);
  }
  wake_->notify();
}

void RepoManager::set_window_focused(bool focused) {
  const auto now = fetch::Clock::now();
  {
    std::lock_guard lock(schedule_mutex_);
    // Stamped on both changes: losing focus starts the grace period that due_check measures from
    // focus_changed.
    schedule_.focus_changed = now;
    schedule_.focused = focused;
  }
  wake_->notify();
  if (!focused) return;

  std::vector<std::shared_ptr<Repo>> open;
  {
    std::lock_guard lock(repos_mutex_);
    for (const auto& [id, repo] : repos_) open.push_back(repo);
  }
  // Changes made while the user was in another program show up without the watchers.
  GitDirChange everything;
  everything.rescan = true;
  auto self = shared_from_this();
  for (const auto& repo : open) {
    spawn_worktree_reread(self, repo, everything, kFullRead);
    // Without a working-tree watch nothing else reads the active worktree's edits.
    if (repo->tree_unwatched.load()) request_status(repo);
  }
}

std::optional<fetch::Clock::time_point> RepoManager::start_due_fetches() {
  Schedule inputs;
  {
    std::lock_guard lock(schedule_mutex_);
    inputs = schedule_;
  }
  std::vector<std::shared_ptr<Repo>> open;
  {
    std::lock_guard lock(repos_mutex_);
    for (const auto& [id, repo] : repos_) open.push_back(repo);
  }
  const auto now = fetch::Clock::now();
  std::optional<fetch::Clock::time_point> earliest;
  auto self = shared_from_this();
  for (const auto& repo : open) {
    fetch::Due due;
    {
      std::lock_guard lock(repo->fetch_clock_mutex);
      due = fetch::due_check(now, inputs.interval, inputs.focus_changed, inputs.focused,
                             repo->fetch_clock);
    }
    if (due.due) {
      const std::uint32_t id = repo->id;
      // Passes the id rather than the repository, so fetch_entry_task looks the repository up
      // again when it runs.
      spawn_background([self, id] { fetch_entry_task(self, id, true); });
    }
    if (due.next && (!earliest || *due.next < *earliest)) earliest = due.next;
  }
  return earliest;
}

}  // namespace vyn::repo
