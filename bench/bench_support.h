// What the benchmark programs share: the way they fail, the git they run, timing helpers, a
// repository listener that wants nothing, and an event sink that keeps every event with its
// arrival time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/event_sink.h"
#include "core/git/child.h"
#include "core/git/command_log.h"
#include "core/git/login_path.h"
#include "core/git/runner.h"
#include "core/watcher/listener.h"

namespace vyn::bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start, Clock::time_point end = Clock::now()) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// A benchmark that cannot measure prints the error's JSON form as its one line.
inline int failed(const CoreError& error) {
  std::cout << error.serialize().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
            << '\n';
  return 1;
}
inline int failed(const std::string& message) {
  return failed(CoreError::make(ErrorCode::io, message));
}

// git as the application finds it: on the login shell's PATH, its version known.
inline Result<git::GitRunner> login_git_runner(std::shared_ptr<git::CommandLog> log) {
  git::GitRunner runner(std::move(log));
  runner = runner.with_login_path(git::login_path(runner.children()));
  auto version = runner.git_version();
  if (!version) return std::unexpected(std::move(version.error()));
  return runner.with_git_version(*version);
}

// How long one git command takes by itself, its output drained and dropped; -1 when it cannot
// be started.
inline double time_drained(const git::GitRunner& runner, const std::filesystem::path& cwd,
                           const std::vector<std::string>& args) {
  const auto start = Clock::now();
  auto child = git::Child::start(runner.command(cwd, args), runner.children());
  if (!child) return -1;
  child->pump([](git::Child::Stream, std::string_view) {});
  return ms_since(start);
}

// For watchers started without a repository behind them: what they ask for is dropped.
class QuietListener : public watcher::RepoListener {
  void refresh_wanted() override {}
  void worktree_reads_wanted(const watcher::GitDirChange&) override {}
  void status_wanted() override {}
  void live_updates_failed(const CoreError&) override {}
  void tree_watch_failed(const CoreError&) override {}
};

// Keeps the events (all of them, or those of one name) with their arrival times, so that a
// change can be timed to the first event that shows it.
class TimedSink : public EventSink {
 public:
  TimedSink() = default;
  explicit TimedSink(std::string only) : only_(std::move(only)) {}

  void emit(std::string_view name, nlohmann::json payload) override {
    if (only_ && name != *only_) return;
    {
      std::lock_guard lock(mutex_);
      events_.push_back({Clock::now(), std::string(name), std::move(payload)});
    }
    cv_.notify_all();
  }

  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return events_.size();
  }

  // The arrival of the first event from index `from` on for which pred(name, payload) holds,
  // if one has come.
  template <class Pred>
  std::optional<Clock::time_point> first(std::size_t from, const Pred& pred) const {
    std::lock_guard lock(mutex_);
    return first_locked(from, pred);
  }

  // The same, waiting up to `limit` for it.
  template <class Pred>
  std::optional<Clock::time_point> wait_for(std::size_t from, Clock::duration limit,
                                            const Pred& pred) {
    std::unique_lock lock(mutex_);
    std::optional<Clock::time_point> found;
    cv_.wait_for(lock, limit, [&] {
      found = first_locked(from, pred);
      return found.has_value();
    });
    return found;
  }

 private:
  struct Event {
    Clock::time_point at;
    std::string name;
    nlohmann::json payload;
  };

  template <class Pred>
  std::optional<Clock::time_point> first_locked(std::size_t from, const Pred& pred) const {
    for (std::size_t i = from; i < events_.size(); ++i) {
      if (pred(events_[i].name, events_[i].payload)) return events_[i].at;
    }
    return std::nullopt;
  }

  std::optional<std::string> only_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

}  // namespace vyn::bench
