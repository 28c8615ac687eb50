// tree_watch [FOLDER]: builds a working tree of about 20,000 folders (one tracked file in each)
// beside an ignored node_modules of 5,000 folders, in FOLDER (which must not exist; a temporary
// folder when none is given, removed afterwards), then starts the working-tree watcher on it and
// prints one JSON line: treeSetupMs (the start: the ignore listing, the walk and every watch,
// fastest of three starts), watches (folders watched), expectedWatches (the worktree and its
// folders outside node_modules: equal to watches when no watch lies inside the ignored folder)
// ignoredReadMs (the ignore listing alone, fastest of three) and folders / ignoredFolders (the
// sizes built). On failure it prints the error's JSON form and
// exits 1.
#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/git/command_log.h"
#include "core/git/runner.h"
#include "core/watcher/tree_watcher.h"

#include "bench/bench_support.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace git = vyn::git;
namespace watcher = vyn::watcher;
using vyn::bench::failed;

constexpr int kTop = 20, kMiddle = 20, kLeaves = 49;  // 20 + 400 + 19,600 folders
constexpr int kIgnoredTop = 100, kIgnoredLeaves = 49;  // 100 + 4,900 folders
constexpr int kRounds = 3;

void touch(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

std::size_t build(const fs::path& root) {
  std::size_t folders = 0;
  for (int t = 0; t < kTop; ++t) {
    for (int m = 0; m < kMiddle; ++m) {
      for (int l = 0; l < kLeaves; ++l) {
        const fs::path leaf = root / ("src" + std::to_string(t)) / ("m" + std::to_string(m)) /
                              ("l" + std::to_string(l));
        fs::create_directories(leaf);
        touch(leaf / "f.txt", "x\n");
        ++folders;
      }
      ++folders;
    }
    ++folders;
  }
  for (int t = 0; t < kIgnoredTop; ++t) {
    for (int l = 0; l < kIgnoredLeaves; ++l) {
      const fs::path leaf =
          root / "node_modules" / ("p" + std::to_string(t)) / ("lib" + std::to_string(l));
      fs::create_directories(leaf);
      touch(leaf / "index.js", "x\n");
    }
  }
  touch(root / ".gitignore", "node_modules/\n");
  return folders;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path root;
  bool owned = false;
  if (argc > 1) {
    root = argv[1];
  } else {
    std::string pattern = (fs::temp_directory_path() / "vyn-tree-watch-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return failed("mkdtemp failed");
    }
    root = pattern;
    fs::remove(root);
    owned = true;
  }
  if (fs::exists(root)) {
    return failed("Folder exists: " + root.string());
  }
  fs::create_directories(root);
  const std::size_t folders = build(root);

  git::GitRunner runner{git::CommandLog::create()};
  for (const auto& args : {std::vector<std::string>{"init", "-q"},
                           std::vector<std::string>{"add", "-A"},
                           std::vector<std::string>{"-c", "user.name=b", "-c", "user.email=b@b",
                                                    "commit", "-q", "-m", "tree"}}) {
    if (auto run = runner.run_checked(root, args, true); !run) return failed(run.error());
  }

  double best = 1e300;
  std::size_t watches = 0;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    auto started = watcher::TreeWatcher::start(root.string(), runner, std::make_shared<vyn::bench::QuietListener>(),
                                               std::make_shared<std::atomic<bool>>(false));
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!started) return failed(started.error());
    best = std::min(best, ms);
    watches = (*started)->watch_count();
  }

  double listing = 1e300;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    auto ignored = watcher::read_ignored(runner, root.string(), watcher::kIgnoredReadLimit, {});
    if (!ignored) return failed(ignored.error());
    listing = std::min(listing, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }

  nlohmann::json out = {{"treeSetupMs", std::round(best * 10) / 10},
                        {"ignoredReadMs", std::round(listing * 10) / 10},
                        {"watches", watches},
                        {"expectedWatches", folders + 1},
                        {"folders", folders},
                        {"ignoredFolders", 1 + kIgnoredTop * (1 + kIgnoredLeaves)}};
  std::cout << out.dump() << '\n';
  if (owned) fs::remove_all(root);
  return 0;
}
