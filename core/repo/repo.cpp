/*
 * Builds an open repository from its init record and serves the small state kept beside the slot:
 * the active worktree under its own mutex, the ordered publication of snapshots, and held error
 * reports. publish remembers the highest seq it has taken and why the client may lack it.
 */
#include "core/repo/repo.h"

#include "core/repo/paths.h"

namespace vyn::repo {

std::string repo_name(const std::filesystem::path& main_worktree) {
  const auto last = main_worktree.filename();
  // "/srv/proj" gives "proj"; "/", or a path ending in "..", has no plain last name and is shown
  // whole.
  if (last.empty() || last == "." || last == "..") return path_string(main_worktree);
  return path_string(last);
}

// Members initialise in declaration order, so active_worktree_ copies init.active_worktree before
// slot_ moves it.
Repo::Repo(RepoInit init)
    : id(init.id),
      name(repo_name(init.root_path)),
      root(path_string(init.root_path)),
      root_path(init.root_path),
      common_dir(std::move(init.common_dir)),
      main_is_bare(init.main_is_bare),
      main_listed_as(std::move(init.main_listed_as)),
      runner(init.runner.for_repo(init.id)),
      active_worktree_(init.active_worktree),
      slot_(std::move(init.state), std::move(init.active_worktree)),
      held_(init.adopted) {}

std::string Repo::worktree() const {
  std::lock_guard lock(worktree_mutex_);
  return active_worktree_;
}

void Repo::set_worktree(std::string path) {
  std::lock_guard lock(worktree_mutex_);
  active_worktree_ = std::move(path);
}

Snapshot Repo::locked_snapshot() const {
  const bool loading = is_loading().has_value();
  return read_slot([&](const Slot& slot) { return slot.snapshot(identity(), loading); });
}

std::optional<std::string> Repo::publish(EventSink& sink, const Snapshot& snapshot,
                                         std::uint64_t seq) {
  // Held across the emit so that one repository's snapshots leave in seq order.
  std::lock_guard lock(published_mutex_);
  // A stale or repeated seq sends nothing and returns what is known of the newest one.
  if (seq <= published_seq_) return unsent_;
  published_seq_ = seq;
  nlohmann::json payload;
  try {
    payload = snapshot.serialize();
  } catch (const std::exception& e) {
    // published_seq_ stays advanced, so this seq is never retried, and later calls with it return
    // this reason.
    unsent_ = e.what();  // a snapshot that cannot be written is not emitted
    return unsent_;
  }
  try {
    sink.emit("repo-changed", std::move(payload));
  } catch (const std::exception& e) {
    unsent_ = e.what();
    throw;
  } catch (...) {
    unsent_ = "unknown exception";
    throw;
  }
  unsent_.reset();
  return std::nullopt;
}

void Repo::report_error(EventSink& sink, ErrorKind kind, nlohmann::json payload) {
  held_.report(sink, kind, std::move(payload));
}

void Repo::clear_held_error(ErrorKind kind) { held_.clear(kind); }

void Repo::adopt(EventSink& sink) { held_.adopt(sink); }

void Repo::stashes_read(EventSink& sink, const Result<void>& outcome) {
  if (!outcome) {
    // Only the first failure of a run is reported; the first success after it clears the held
    // error.
    if (stashes_reported_.exchange(true)) return;
    CoreError error = outcome.error();
    error.message = "Could not read the stashes, so none are shown: " + error.message;
    report_error(sink, ErrorKind::stashes, error_payload(id, error));
  } else if (stashes_reported_.exchange(false)) {
    clear_held_error(ErrorKind::stashes);
  }
}

}  // namespace vyn::repo
