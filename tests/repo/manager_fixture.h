// Fixtures of the repository manager's tests: a manager over real git with a recording sink,
// histories made quickly, and waits for the background work to settle.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/git/command_log.h"
#include "core/git/runner.h"
#include "core/repo/manager.h"
#include "core/repo/refresh.h"
#include "tests/support/processes.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_repo.h"

namespace vyn::repo {

using namespace std::chrono_literals;

inline bool wait_for_file(const std::filesystem::path& file,
                          std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!std::filesystem::exists(file)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Polls `pred` until it holds or `limit` passes; returns whether it held.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The snapshot's entry for the worktree at `path`, if it lists one.
inline std::optional<git::worktrees::WorktreeEntry> entry_at(const Snapshot& s,
                                                             const std::filesystem::path& path) {
  for (const auto& entry : s.worktrees) {
    if (entry.path == path.string()) return entry;
  }
  return std::nullopt;
}

struct ManagerFixture : ::testing::Test {
  std::shared_ptr<git::CommandLog> log = git::CommandLog::create();
  std::shared_ptr<testing::RecordingSink> sink = std::make_shared<testing::RecordingSink>();
  std::shared_ptr<RepoManager> manager = RepoManager::create(git::GitRunner(log), sink);

  std::vector<std::shared_ptr<RepoManager>> others;

  // Background work must not outlive the folders the test deletes.
  void TearDown() override {
    settle();
    for (const auto& other : others) EXPECT_TRUE(other->wait_idle(30s));
  }

  void settle() { EXPECT_TRUE(manager->wait_idle(30s)) << "background work did not end"; }

  // No watcher of `m` starts from now on: its repositories follow the disk only when asked, so
  // a test that counts events, generations or runs sees no read the manager started by itself
  // between its steps.
  static void watch_nothing(RepoManager& m) {
    LiveUpdateOptions options;
    options.watch = false;
    m.set_live_updates(options);
  }

  // Another manager (over a fake git, or another sink), settled at the end of the test.
  std::shared_ptr<RepoManager> make_manager(git::GitRunner runner,
                                            std::shared_ptr<EventSink> to) {
    others.push_back(RepoManager::create(std::move(runner), std::move(to)));
    return others.back();
  }

  Opened open(const std::filesystem::path& path, bool adopt = true, bool exact = true) {
    auto opened = manager->open(path.string(), adopt, exact);
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().message);
    return opened ? *opened : Opened{};
  }
  std::shared_ptr<Repo> repo_ptr(std::uint32_t id) {
    auto found = manager->get(id);
    EXPECT_TRUE(found);
    return found ? *found : nullptr;
  }
  void wait_loaded(std::uint32_t id) {
    auto r = manager->get(id);
    ASSERT_TRUE(r);
    auto done = (*r)->load_id.wait_until([](const auto& v) { return !v.has_value(); },
                                         std::chrono::steady_clock::now() + 20s, {});
    ASSERT_TRUE(done.has_value()) << "the history load did not end";
  }
  // Opens, waits for the history and for every background read the open started.
  std::shared_ptr<Repo> open_settled(const std::filesystem::path& path, bool exact = true) {
    const Opened opened = open(path, true, exact);
    wait_loaded(opened.snapshot.repo_id);
    settle();
    return repo_ptr(opened.snapshot.repo_id);
  }
  // A refresh, then the background work it started.
  bool refresh_settled(const std::shared_ptr<Repo>& r) {
    auto refreshed = refresh(manager, r, true);
    EXPECT_TRUE(refreshed) << (refreshed ? "" : refreshed.error().message);
    settle();
    return refreshed.has_value();
  }
  // The git runs logged so far whose first argument is `command`.
  std::size_t runs_of(const std::string& command) const {
    std::size_t n = 0;
    for (const auto& record : log->query({})) {
      if (!record.args.empty() && record.args[0] == command) ++n;
    }
    return n;
  }
};

}  // namespace vyn::repo
