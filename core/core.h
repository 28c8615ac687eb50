// The one object through which the shells and the dispatcher reach everything the back end
// keeps for the life of the process: the repository manager (or the start-up problem standing
// in its place), the settings store, the command log, the event sink, the launch folder, the
// folders opened from outside, the page's timing marks, the lock that orders store writes, the
// shell launcher's state and the message-search slots.
// Made once by Core::assemble and shared; every method is safe from any thread. The plain
// mutexes here are held only for their list or record, never across a wait or an emit.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_state.h"
#include "core/cli/launcher.h"
#include "core/dispatch/search_slots.h"
#include "core/error.h"
#include "core/event_sink.h"
#include "core/git/command_log.h"
#include "core/git/runner.h"
#include "core/repo/manager.h"
#include "core/rt/fifo_mutex.h"
#include "core/startup/launch_path_names.h"
#include "core/store/store.h"

namespace vyn {

struct PerfMark {
  std::string name;
  double ms = 0;
  bool operator==(const PerfMark&) const = default;
};

class Core : public std::enable_shared_from_this<Core> {
 public:
  // The page sends timing marks freely; only the newest are worth keeping.
  static constexpr std::size_t kMaxPerfMarks = 1000;

  // Loads the store, wraps `shell_sink` in the masking sink and, when `git` is a runner, makes
  // the manager over it. Never fails: a git problem stays as the start-up problem. Every child
  // the core starts (git, the launcher's shells) is one of `children`: by default the runner's
  // set, or a set of its own when there is no runner.
  // `launch_problem`: why the folder asked for at launch is not the launch path.
  static std::shared_ptr<Core> assemble(std::filesystem::path config_dir,
                                        std::optional<std::filesystem::path> launch_path,
                                        std::shared_ptr<EventSink> shell_sink,
                                        std::shared_ptr<git::CommandLog> log,
                                        Result<git::GitRunner> git,
                                        std::shared_ptr<git::ChildSet> children = nullptr,
                                        std::optional<std::string> launch_problem = std::nullopt);

  // The manager, or a copy of the start-up problem.
  Result<std::shared_ptr<repo::RepoManager>> repos() const;
  // The root folder of an open repository (the key of its stored preferences).
  Result<std::string> repo_root(std::uint32_t id) const;

  // Opens each folder in the background (results dropped), queues them for the page and
  // emits "paths-opened". An empty list does nothing.
  void open_later(std::vector<std::string> paths);
  // The folder the page means by `path`: a folder handed over from outside whose name is not
  // UTF-8 comes back as its shown text and leads to its bytes again.
  std::string folder_named(const std::string& path) const { return handed_.resolve(path); }
  std::vector<std::string> take_opened_paths();
  // Opens the saved tabs, then the launch folder, each in the background, results dropped.
  void open_startup_repos();

  void perf_mark(std::string_view name, double ms);
  std::vector<PerfMark> perf_marks() const;

  AppState app_state() const;

  // ---- the shell launcher ----
  void start_cli(std::optional<std::filesystem::path> shell);
  // The program an installed `vyn` command starts, when it is not this process.
  void set_cli_program(std::filesystem::path program);
  Result<cli::CliStatus> install_cli(const std::string& folder);
  Result<cli::UninstallReply> uninstall_cli();
  cli::CliStatus cli_status() const;

  const std::shared_ptr<store::Store>& store() const { return store_; }
  const std::shared_ptr<git::CommandLog>& command_log() const { return log_; }
  const std::shared_ptr<EventSink>& sink() const { return sink_; }
  const std::optional<std::string>& launch_path() const { return launch_path_; }
  // Store writes and timing marks take it one at a time, in the order they asked.
  rt::FifoMutex& write_lock() { return write_lock_; }
  dispatch::SearchSlots& searches() { return searches_; }

  // How long one message search may run. Tests shorten it.
  std::chrono::milliseconds search_limit() const { return search_limit_.load(); }
  void set_search_limit(std::chrono::milliseconds limit) { search_limit_.store(limit); }

  // For quitting: ends every git this core runs (the operations', the fetches' and the
  // reads') and the launcher's shells, each as a stop ends it, SIGKILL to what is left after the
  // grace; returns in about a second. No child of this core starts afterwards. Other cores'
  // runs are not touched.
  void quit();

  // Work this core started in the background (opens, searches) has ended; false when `limit`
  // passed first. For tests and benchmarks, which delete the folders that work runs in.
  bool wait_idle(std::chrono::milliseconds limit) const;

  // Use assemble().
  Core(Result<std::shared_ptr<repo::RepoManager>> repos, std::optional<std::string> launch_path,
       std::shared_ptr<git::CommandLog> log, std::shared_ptr<store::Store> store,
       std::shared_ptr<EventSink> sink, std::shared_ptr<cli::Launcher> launcher,
       std::shared_ptr<git::ChildSet> children,
       std::optional<std::string> launch_problem = std::nullopt);

 private:
  void spawn_open(const std::shared_ptr<repo::RepoManager>& manager, std::string path);

  const Result<std::shared_ptr<repo::RepoManager>> repos_;
  const std::optional<std::string> launch_path_;
  // Why the folder asked for at launch is not opened, told once the page starts.
  const std::optional<std::string> launch_problem_;
  const std::shared_ptr<git::CommandLog> log_;
  const std::shared_ptr<store::Store> store_;
  const std::shared_ptr<EventSink> sink_;

  mutable std::mutex perf_mutex_;
  std::deque<PerfMark> perf_marks_;

  rt::FifoMutex write_lock_;

  std::mutex opened_mutex_;
  std::vector<std::string> opened_;
  startup::LaunchPathNames handed_;

  const std::shared_ptr<cli::Launcher> launcher_;
  const std::shared_ptr<git::ChildSet> children_;

  dispatch::SearchSlots searches_;
  std::atomic<std::chrono::milliseconds> search_limit_{repo::RepoManager::kSearchLimit};
};

// Every character from U+0000 to U+001F and from U+007F to U+009F becomes a space.
std::string sanitize_mark_name(std::string_view name);

}  // namespace vyn
