// live_update REPO: how fast changes made from outside reach an open repository by themselves.
// Makes a scratch clone of REPO (objects hard-linked where the file system allows; the original
// is never written), adds a linked worktree to it, opens it with its watchers, waits for the
// load and the background reads, then changes it from separate git processes and times each
// change from the moment its process ended until the first event or model state that shows it:
//   fileMs        a new file written in the worktree -> a "repo-changed" whose status counts it
//   commitHeadMs  `git commit` -> a snapshot whose head is the new commit
//   commitRowMs   ... -> the new commit found by find_row in the current model
//   branchMs      `git branch NAME` -> NAME among the labels of its commit's row
//   worktreeMs    `git checkout -b NAME` in the linked worktree -> the worktree list shows it
// and, for comparison: gitLogMs (the model's history read alone), statusMs (one `git status`
// alone), factsMs (one read of refs, stashes and worktrees, which a refresh makes), watches
// (inotify watches placed for the repository: its git directory and its active worktree) and
// treeSetupMs (starting a working-tree watcher on the scratch worktree, fastest of three).
// Prints one JSON line; on failure the error's JSON form, exit 1.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/git/command_log.h"
#include "core/git/runner.h"
#include "core/git/status.h"
#include "core/repo/facts_read.h"
#include "core/repo/manager.h"
#include "core/watcher/tree_watcher.h"

#include "bench/bench_support.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace git = vyn::git;
namespace repo = vyn::repo;
namespace watcher = vyn::watcher;
using vyn::bench::failed;
using vyn::bench::ms_since;
using vyn::bench::TimedSink;

constexpr auto kWait = std::chrono::seconds(120);

double rounded(double ms) { return std::round(ms * 10) / 10; }

// Runs git to its end in its own process, as a terminal would.
vyn::Result<git::GitOutput> outside(const git::GitRunner& runner, const fs::path& cwd,
                                    const std::vector<std::string>& args) {
  return runner.run_checked(cwd, args, true);
}

template <class Pred>
std::optional<Clock::time_point> poll_until(Pred pred) {
  const auto deadline = Clock::now() + kWait;
  while (Clock::now() < deadline) {
    if (pred()) return Clock::now();
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: live_update REPO\n";
    return 2;
  }
  const fs::path original = fs::absolute(argv[1]);
  std::string pattern = (fs::temp_directory_path() / "vyn-live-update-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return failed("mkdtemp failed");
  const fs::path scratch_root = pattern;
  struct Cleanup {
    fs::path root;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(root, ec);
    }
  } cleanup{scratch_root};
  const fs::path scratch = scratch_root / "repo";
  const fs::path linked = scratch_root / "linked";

  git::GitRunner tools{git::CommandLog::create()};
  // A local clone hard-links the object files, which git never changes in place, so nothing
  // done in the scratch copy reaches the original.
  if (auto cloned = outside(tools, scratch_root,
                            {"clone", "-q", "--local", original.string(), scratch.string()});
      !cloned) {
    return failed(cloned.error());
  }
  const std::vector<std::string> ident = {"-c", "user.name=Bench", "-c", "user.email=b@bench"};
  if (auto added = outside(tools, scratch,
                           {"worktree", "add", "-q", "--detach", linked.string(), "HEAD"});
      !added) {
    return failed(added.error());
  }

  auto sink = std::make_shared<TimedSink>();
  auto log = git::CommandLog::create();
  auto manager = repo::RepoManager::create(git::GitRunner(log), sink);
  auto opened = manager->open(scratch.string(), /*adopt=*/true, /*exact=*/true);
  if (!opened) return failed(opened.error());
  const std::uint32_t id = opened->snapshot.repo_id;
  auto found = manager->get(id);
  if (!found) return failed(found.error());
  const std::shared_ptr<repo::Repo> r = *found;
  r->load_id.wait_until([](const auto& v) { return !v.has_value(); }, Clock::time_point::max(),
                        {});
  if (!manager->wait_idle(kWait)) return failed("the background reads did not end");
  const bool watching = r->tree_watcher.with([](watcher::TreeWatcher* w) { return w != nullptr; });
  if (!watching) return failed("the working tree is not watched");
  // Whatever the open's own reads stirred up in the git directory settles first.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  if (!manager->wait_idle(kWait)) return failed("the background reads did not end");

  const std::size_t watches =
      r->repo_watcher.with([](watcher::RepoWatcher* w) { return w ? w->watch_count() : 0; }) +
      r->tree_watcher.with([](watcher::TreeWatcher* w) { return w ? w->watch_count() : 0; });

  nlohmann::json line = nlohmann::json::object();

  // (a) a file written in the worktree.
  {
    const std::uint64_t before = r->locked_snapshot().status.untracked;
    const std::size_t from = sink->count();
    std::ofstream(scratch / "live-update-bench.txt") << "new\n";
    const auto written = Clock::now();
    auto seen = sink->wait_for(from, kWait, [&](const std::string& name, const nlohmann::json& p) {
      return name == "repo-changed" && p["status"]["untracked"].get<std::uint64_t>() > before;
    });
    if (!seen) return failed("the new file never showed in a status");
    line["fileMs"] = rounded(std::chrono::duration<double, std::milli>(*seen - written).count());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  manager->wait_idle(kWait);

  // (b) a commit.
  {
    const std::size_t from = sink->count();
    std::vector<std::string> args = ident;
    for (const char* a : {"commit", "-q", "--allow-empty", "-m", "live update bench"}) {
      args.push_back(a);
    }
    if (auto done = outside(tools, scratch, args); !done) return failed(done.error());
    const auto committed = Clock::now();
    auto head = outside(tools, scratch, {"rev-parse", "HEAD"});
    if (!head) return failed(head.error());
    std::string hash = head->text();
    while (!hash.empty() && hash.back() == '\n') hash.pop_back();
    auto seen = sink->wait_for(from, kWait, [&](const std::string& name, const nlohmann::json& p) {
      return name == "repo-changed" && p["head"]["hash"] == hash;
    });
    if (!seen) return failed("no snapshot showed the new head");
    line["commitHeadMs"] =
        rounded(std::chrono::duration<double, std::milli>(*seen - committed).count());
    auto row = poll_until([&] {
      return r->read_slot([&](const repo::Slot& slot) {
        return slot.state.find_row(hash).has_value();
      });
    });
    if (!row) return failed("the new commit never became a row");
    line["commitRowMs"] =
        rounded(std::chrono::duration<double, std::milli>(*row - committed).count());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  manager->wait_idle(kWait);

  // (c) a branch.
  {
    const std::string name = "live-update-bench-branch";
    if (auto done = outside(tools, scratch, {"branch", name}); !done) return failed(done.error());
    const auto made = Clock::now();
    const std::string head = *r->locked_snapshot().head.hash;
    auto labelled = poll_until([&] {
      auto [row, generation] = r->read_slot([&](const repo::Slot& slot) {
        return std::pair(slot.state.find_row(head), slot.state.generation());
      });
      if (!row) return false;
      auto page = manager->rows(id, generation, *row, 1);
      if (!page || page->rows.empty()) return false;
      for (const auto& label : page->rows.front().labels) {
        if (label.name == name) return true;
      }
      return false;
    });
    if (!labelled) return failed("the new branch never showed as a label");
    line["branchMs"] = rounded(std::chrono::duration<double, std::milli>(*labelled - made).count());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  manager->wait_idle(kWait);

  // (d) a branch made in the linked worktree.
  {
    const std::string name = "live-update-bench-linked";
    const std::size_t from = sink->count();
    if (auto done = outside(tools, linked, {"checkout", "-q", "-b", name}); !done) {
      return failed(done.error());
    }
    const auto switched = Clock::now();
    auto seen = sink->wait_for(from, kWait, [&](const std::string& event, const nlohmann::json& p) {
      if (event != "repo-changed") return false;
      for (const auto& tree : p["worktrees"]) {
        if (tree["branch"] == name) return true;
      }
      return false;
    });
    if (!seen) return failed("the worktree list never showed the linked worktree's branch");
    line["worktreeMs"] =
        rounded(std::chrono::duration<double, std::milli>(*seen - switched).count());
  }

  // The reads the latencies are made of, alone.
  const auto log_args = r->read_slot([](const repo::Slot& slot) { return slot.state.log_args(); });
  double git_log = 1e300, status = 1e300, facts = 1e300, setup = 1e300;
  for (int round = 0; round < 3; ++round) {
    git_log = std::min(git_log, vyn::bench::time_drained(tools, scratch, log_args));
    status = std::min(status, vyn::bench::time_drained(tools, scratch, git::status::status_args()));
    const auto start = Clock::now();
    auto read = repo::read_repo_refs(tools, scratch);
    if (!read) return failed(read.error());
    facts = std::min(facts, ms_since(start));
  }
  manager->close(id);
  manager->wait_idle(kWait);
  for (int round = 0; round < 3; ++round) {
    const auto start = Clock::now();
    auto started = watcher::TreeWatcher::start(scratch.string(), tools, std::make_shared<vyn::bench::QuietListener>(),
                                               std::make_shared<std::atomic<bool>>(false));
    const double ms = ms_since(start);
    if (!started) return failed(started.error());
    setup = std::min(setup, ms);
  }

  line["gitLogMs"] = rounded(git_log);
  line["statusMs"] = rounded(status);
  line["factsMs"] = rounded(facts);
  line["watches"] = watches;
  line["treeSetupMs"] = rounded(setup);
  std::cout << line.dump() << '\n';
  return 0;
}
