// status_read FOLDER: reads the working tree's status and the interrupted operation the way the
// background status read does, and prints one JSON line with the records and two timings:
// statusMs (the whole read: git's status, its parse, the state files, attributes and judging)
// and gitStatusMs (the same git status command alone, its output read and dropped). Both are
// measured three times, interleaved, and the fastest of each is printed, so that a busy machine
// does not tip the comparison one way. On failure it prints the error's JSON form and exits 1.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/git/child.h"
#include "core/git/command_log.h"
#include "core/git/in_progress.h"
#include "core/git/runner.h"
#include "core/git/status.h"

#include "bench/bench_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using vyn::bench::ms_since;
using json = nlohmann::json;
namespace git = vyn::git;
using vyn::bench::failed;

constexpr int kRounds = 3;

// The status command alone: started as the runner starts it, output drained, nothing parsed.
vyn::Result<double> time_git_status(const git::GitRunner& runner,
                                    const std::filesystem::path& folder) {
  const auto start = Clock::now();
  auto child = git::Child::start(runner.command(folder, git::status::status_args()),
                                  runner.children());
  if (!child) return std::unexpected(git::spawn_error(folder, child.error()));
  std::size_t bytes = 0;
  auto drop = [&](git::Child::Stream, std::string_view chunk) { bytes += chunk.size(); };
  if (child->pump(drop) != git::Child::Pump::finished) {
    return std::unexpected(git::spawn_error(folder, child->error()));
  }
  const double elapsed = ms_since(start);
  if (child->exit_code() != 0) {
    return vyn::fail(vyn::ErrorCode::git_failed,
                     "git status exited with code " + std::to_string(child->exit_code()));
  }
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const git::GitRunner runner(git::CommandLog::create());

  // The file list is not part of the background read; reading it first also warms the caches
  // so that both timings below see the same state.
  auto files = git::status::read_files(runner, folder);
  if (!files) return failed(files.error());

  double git_ms = 0;
  double status_ms = 0;
  vyn::Result<git::status::ParsedStatus> status;
  vyn::Result<std::optional<git::progress::InProgress>> in_progress;
  for (int round = 0; round < kRounds; ++round) {
    auto alone = time_git_status(runner, folder);
    if (!alone) return failed(alone.error());

    const auto start = Clock::now();
    status = git::status::read(runner, folder);
    if (!status) return failed(status.error());
    in_progress = git::progress::read_in_progress(runner, folder, status->unmerged, std::nullopt);
    if (!in_progress) return failed(in_progress.error());
    const double whole = ms_since(start);

    git_ms = round == 0 ? *alone : std::min(git_ms, *alone);
    status_ms = round == 0 ? whole : std::min(status_ms, whole);
  }

  json file_forms = json::array();
  for (const auto& entry : *files) file_forms.push_back(git::status::serialize(entry));
  json line = json::object();
  line["status"] = git::status::serialize(status->summary);
  line["files"] = std::move(file_forms);
  line["inProgress"] = *in_progress ? git::progress::serialize(**in_progress) : json(nullptr);
  line["statusMs"] = status_ms;
  line["gitStatusMs"] = git_ms;
  std::cout << line.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
  return 0;
}
