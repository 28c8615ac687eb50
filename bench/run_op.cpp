// run_op FOLDER [--rounds N]
//
// Opens FOLDER through the dispatcher with the real runner (login PATH and version probe as the
// application makes them), waits for the whole history, then runs N rounds (default 5) of
// create_branch, checkout_branch (to it), checkout_branch (back) and delete_branch through
// "run_op", and prints one JSON line per operation:
// {"op", "round", "status", "replyMs", "opGitMs", "overheadMs", "refreshGitMs"}
// opGitMs: the summed durations of the git runs logged under the operation's id (its reads,
// checks, danger reads and writes); overheadMs = replyMs - opGitMs, the operation's own cost
// with its refresh included; refreshGitMs: the git runs of the repository logged meanwhile
// under no operation (the refresh's reads and the reads it requested), for reading the
// overhead. A last line gives the medians: {"summary": {op: {"replyMs", "overheadMs"}}}.
// FOLDER is changed: branches named bench-run-op-N are made and deleted again.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/dispatch/dispatch.h"
#include "core/git/command_log.h"
#include "core/git/runner.h"
#include "core/repo/manager.h"
#include "core/repo/paths.h"

#include "bench/bench_support.h"

namespace {

using namespace vyn;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using vyn::bench::ms_since;

class NullSink : public EventSink {
 public:
  void emit(std::string_view, json) override {}
};

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: run_op FOLDER [--rounds N]\n";
    return 2;
  }
  const std::string folder = argv[1];
  int rounds = 5;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::stoi(argv[++i]);
    } else {
      std::cerr << "unknown option " << arg << "\n";
      return 2;
    }
  }

  auto log = git::CommandLog::create();
  auto found = vyn::bench::login_git_runner(log);
  if (!found) return vyn::bench::failed(found.error());
  git::GitRunner base = std::move(*found);

  const std::filesystem::path config =
      std::filesystem::temp_directory_path() / ("vyn-bench-run-op-" + std::to_string(::getpid()));
  std::filesystem::create_directories(config);
  auto core = Core::assemble(config, std::nullopt, std::make_shared<NullSink>(), log, base);

  auto opened = dispatch::dispatch(core, "open_repo", {{"path", folder}});
  if (!opened) return vyn::bench::failed(opened.error());
  const auto id = opened->value("repoId", 0u);
  auto repo = (*core->repos())->get(id);
  if (!repo) return vyn::bench::failed(repo.error());
  (*repo)->load_id.wait_until([](const auto& v) { return !v.has_value(); },
                              Clock::now() + std::chrono::minutes(10), {});
  // The background reads the open started must not count against the first operation.
  core->wait_idle(std::chrono::minutes(2));

  const std::string worktree = opened->value("activeWorktree", std::string());
  const std::string start_branch = (*opened)["head"].value("branch", std::string("main"));
  std::uint64_t seq = 0;
  std::map<std::string, std::vector<double>> replies, overheads;

  auto run = [&](const std::string& op, int round, const json& request) -> bool {
    std::uint64_t log_start = 0;
    for (const auto& r : log->query({0, std::nullopt, false})) log_start = std::max(log_start, r.id);
    const auto start = Clock::now();
    auto reply = dispatch::dispatch(core, "run_op",
                                    {{"repoId", id}, {"request", request},
                                     {"confirmed", json::array()}, {"clientId", "bench"},
                                     {"clientSeq", ++seq}});
    const double reply_ms = ms_since(start);
    if (!reply) {
      vyn::bench::failed(reply.error());
      return false;
    }
    // What the refresh requested may still run; it is counted, not waited for in the reply.
    core->wait_idle(std::chrono::minutes(1));
    const std::uint64_t op_id = (*reply)["opId"].get<std::uint64_t>();
    double op_git = 0, refresh_git = 0;
    for (const auto& r : log->query({log_start, std::nullopt, false})) {
      if (r.id <= log_start || r.repo_id != id) continue;
      if (r.op_id == op_id) op_git += static_cast<double>(r.duration_ms);
      else if (!r.op_id) refresh_git += static_cast<double>(r.duration_ms);
    }
    replies[op].push_back(reply_ms);
    overheads[op].push_back(reply_ms - op_git);
    std::cout << json{{"op", op},
                      {"round", round},
                      {"status", (*reply)["status"]},
                      {"replyMs", reply_ms},
                      {"opGitMs", op_git},
                      {"overheadMs", reply_ms - op_git},
                      {"refreshGitMs", refresh_git}}
                     .dump()
              << std::endl;
    return (*reply)["status"] == "done";
  };

  for (int round = 0; round < rounds; ++round) {
    const std::string name = "bench-run-op-" + std::to_string(round);
    auto head = base.run(worktree, {"rev-parse", "HEAD"}, false);
    if (!head) return vyn::bench::failed(head.error());
    std::string at = head->text();
    while (!at.empty() && (at.back() == '\n' || at.back() == '\r')) at.pop_back();
    const bool ok =
        run("create_branch", round,
            {{"op", "create_branch"}, {"name", name}, {"at", at}, {"checkout", false},
             {"expectWorktree", worktree}}) &&
        run("checkout_branch", round,
            {{"op", "checkout_branch"}, {"branch", name}, {"fastForward", false},
             {"expectWorktree", worktree}}) &&
        run("checkout_back", round,
            {{"op", "checkout_branch"}, {"branch", start_branch}, {"fastForward", false},
             {"expectWorktree", worktree}}) &&
        run("delete_branch", round,
            {{"op", "delete_branch"}, {"branch", name}, {"expectWorktree", worktree}});
    if (!ok) break;
  }

  json summary = json::object();
  for (const auto& [op, values] : replies) {
    summary[op] = {{"replyMs", median(values)}, {"overheadMs", median(overheads[op])}};
  }
  std::cout << json{{"summary", summary}}.dump() << std::endl;
  core->wait_idle(std::chrono::minutes(1));
  std::filesystem::remove_all(config);
  return 0;
}
