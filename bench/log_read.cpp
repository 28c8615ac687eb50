// Reads a repository's whole history through the history reader with the default view and
// compares its wall time with that of the same `git log` command whose output is only drained.
//
// usage: log_read FOLDER [--runs N]
// prints: {"commits": N, "gitLogMs": ..., "readMs": ...}  (the best of N runs of each, default 3)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/git/log.h"
#include "core/git/runner.h"

#include "bench/bench_support.h"

using namespace vyn;
using Clock = std::chrono::steady_clock;
using vyn::bench::ms_since;

namespace {

// The same command as the reader's, its output read and dropped.
double git_log_ms(const git::GitRunner& runner, const std::filesystem::path& folder,
                  const std::vector<std::string>& args) {
  const auto start = Clock::now();
  auto child = git::Child::start(runner.command(folder, args), runner.children());
  if (!child) {
    std::cerr << "could not start git: " << child.error().message() << "\n";
    std::exit(1);
  }
  child->pump([](git::Child::Stream, std::string_view) {});
  return ms_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: log_read FOLDER [--runs N]\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  int runs = 3;
  if (argc >= 4 && std::string(argv[2]) == "--runs") runs = std::max(1, std::atoi(argv[3]));

  const git::GitRunner runner(git::CommandLog::create());
  const std::vector<std::string> args = git::log::log_args(repo::ViewOptions{}, {});

  double best_read = 0, best_git = 0;
  std::size_t commits = 0;
  for (int run = 0; run < runs; ++run) {
    const double git_ms = git_log_ms(runner, folder, args);
    std::size_t count = 0;
    const auto start = Clock::now();
    auto result = git::log::read(runner, folder, args,
                                 [&](std::vector<git::log::Commit>&& batch) {
                                   count += batch.size();
                                 });
    const double read_ms = ms_since(start);
    if (!result) {
      std::cout << result.error().serialize().dump() << "\n";
      return 1;
    }
    if (run == 0 || read_ms < best_read) best_read = read_ms;
    if (run == 0 || git_ms < best_git) best_git = git_ms;
    commits = count;
  }
  const nlohmann::json line = {{"commits", commits},
                               {"readMs", static_cast<std::int64_t>(best_read + 0.5)},
                               {"gitLogMs", static_cast<std::int64_t>(best_git + 0.5)}};
  std::cout << line.dump() << "\n";
  return 0;
}
