// open_repo FOLDER [--events FILE] [--rows FILE] [--log FILE] [--close] [--refresh N]
//                  [--reload] [--switch PATH]
//
// Opens FOLDER exactly as the "open_repo" command does (adopt, exact), with the real runner
// (login PATH and version probe as the application makes them), waits for the whole history,
// and prints one JSON line:
// {"repoId", "rows", "generation", "maxLane", "openMs", "firstSnapshotMs", "loadedMs",
//  "gitLogMs", "peakRssKb"} (and "close" with --close: null or the error).
// --refresh N: after the load (and the background reads it starts), refreshes N times and adds
// "refreshMs" (median), "refreshGitMs" (median of the same git reads one refresh makes, run
// alone after each refresh), "generationChanged" and "refreshHistoryReads" (git log runs the
// refreshes started).
// --reload: then makes the next refresh rebuild the model and, while the new model loads,
// requests pages of 1,000 rows of the current generation; adds "reloadMs" (until the load
// ended), "reloadRowsRequests", "reloadRowsMedianMs", "reloadRowsP99Ms", "reloadRowsMaxMs"
// and "reloadRowsOver5Ms" (how many took longer than 5 ms); and the same "idleRows…" figures
// for 10,000 requests made just before, with no reload running.
// --switch PATH: then switches the active worktree to PATH and adds "switchMs" (or
// "switchError").
// --events: every emitted event as a line {"event", "payload"}; --rows: every row of the current
// generation as one JSON array, paged 1,000 at a time as "get_rows" serves them; --log: the
// command log as "command_log" replies with sinceId 0. On failure: the error's JSON, exit 1.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/git/command_log.h"
#include "core/git/runner.h"
#include "core/repo/facts_read.h"
#include "core/repo/manager.h"
#include "core/repo/refresh.h"
#include "core/repo/worktree_switch.h"

#include "bench/bench_support.h"

namespace {

using namespace vyn;
using Clock = std::chrono::steady_clock;
using vyn::bench::ms_since;

class BenchSink : public EventSink {
 public:
  explicit BenchSink(Clock::time_point start) : start_(start) {}
  void emit(std::string_view name, nlohmann::json payload) override {
    std::lock_guard lock(mutex_);
    if (!first_rows_ && name == "repo-changed" && payload.value("totalRows", 0) > 0) {
      first_rows_ = Clock::now();
    }
    events_.push_back({{"event", std::string(name)}, {"payload", std::move(payload)}});
  }
  std::optional<double> first_rows_ms() {
    std::lock_guard lock(mutex_);
    if (!first_rows_) return std::nullopt;
    return ms_since(start_, *first_rows_);
  }
  std::vector<nlohmann::json> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  Clock::time_point start_;
  std::optional<Clock::time_point> first_rows_;
  std::vector<nlohmann::json> events_;
};

std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

std::size_t history_reads(const git::CommandLog& log) {
  std::size_t n = 0;
  for (const auto& record : log.query({})) {
    if (!record.args.empty() && record.args[0] == "log") ++n;
  }
  return n;
}

// Background reads (status, worktrees) that a refresh or the open started: they run on their
// own, so each measurement starts once they have ended.
void settle(repo::RepoManager& manager) { manager.wait_idle(std::chrono::minutes(10)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: open_repo FOLDER [--events FILE] [--rows FILE] [--log FILE] [--close]"
                 " [--refresh N] [--reload] [--switch PATH]\n";
    return 2;
  }
  std::string folder = argv[1];
  std::optional<std::string> events_file, rows_file, log_file;
  bool close = false;
  bool reload = false;
  int refreshes = 0;
  std::optional<std::string> switch_to;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    auto next = [&]() -> std::optional<std::string> {
      if (i + 1 < argc) return std::string(argv[++i]);
      return std::nullopt;
    };
    if (arg == "--events") events_file = next();
    else if (arg == "--rows") rows_file = next();
    else if (arg == "--log") log_file = next();
    else if (arg == "--close") close = true;
    else if (arg == "--refresh") {
      auto n = next();
      refreshes = n ? std::stoi(*n) : 0;
    } else if (arg == "--reload") reload = true;
    else if (arg == "--switch") switch_to = next();
    else {
      std::cerr << "unknown option " << arg << "\n";
      return 2;
    }
  }

  auto log = git::CommandLog::create();
  auto found = vyn::bench::login_git_runner(log);
  if (!found) return vyn::bench::failed(found.error());
  git::GitRunner base = std::move(*found);

  const auto start = Clock::now();
  auto sink = std::make_shared<BenchSink>(start);
  auto manager = repo::RepoManager::create(base, sink);
  auto opened = manager->open(folder, true, true);
  const double open_ms = ms_since(start);
  if (!opened) return vyn::bench::failed(opened.error());
  const std::uint32_t id = opened->snapshot.repo_id;
  auto repo = manager->get(id);
  if (!repo) return vyn::bench::failed(repo.error());
  (*repo)->load_id.wait_until([](const auto& v) { return !v.has_value(); },
                              Clock::time_point::max(), {});
  const double loaded_ms = ms_since(start);

  auto [rows, generation, max_lane, args] = (*repo)->read_slot([](const repo::Slot& slot) {
    return std::tuple(slot.state.row_count(), slot.state.generation(), slot.state.max_lane(),
                      slot.state.log_args());
  });
  const double git_log_ms = vyn::bench::time_drained(base, (*repo)->worktree(), args);

  if (rows_file) {
    std::ofstream out(*rows_file);
    out << "[";
    bool first = true;
    for (std::uint32_t at = 0; at < rows; at += repo::kMaxRowsPerPage) {
      auto page = manager->rows(id, generation, at, repo::kMaxRowsPerPage);
      if (!page) return vyn::bench::failed(page.error());
      for (const auto& row : page->rows) {
        out << (first ? "" : ",") << dump(row.serialize());
        first = false;
      }
    }
    out << "]\n";
  }

  nlohmann::json line = nlohmann::json::object();
  const std::shared_ptr<repo::Repo> r = *repo;
  if (refreshes > 0 || reload || switch_to) settle(*manager);
  if (refreshes > 0) {
    const auto status_part = r->read_slot(
        [](const repo::Slot& slot) { return repo::TreeState::of(slot.newest().facts()); });
    // A refresh and the same git reads alone take turns, so that both meet the same machine.
    std::vector<double> refresh_ms, git_ms;
    std::size_t refresh_logs = 0;
    for (int i = 0; i < refreshes; ++i) {
      const std::size_t logs = history_reads(*log);
      auto t = Clock::now();
      auto refreshed = repo::refresh(manager, r, true);
      refresh_ms.push_back(ms_since(t));
      if (!refreshed) return vyn::bench::failed(refreshed.error());
      settle(*manager);
      refresh_logs += history_reads(*log) - logs;

      t = Clock::now();
      auto read = repo::read_repo_refs(r->runner, r->worktree(), status_part.status,
                                       status_part.in_progress);
      git_ms.push_back(ms_since(t));
      if (!read) return vyn::bench::failed(read.error());
    }
    const std::uint64_t after =
        r->read_slot([](const repo::Slot& slot) { return slot.state.generation(); });
    line["refreshHistoryReads"] = refresh_logs;
    line["refreshMs"] = median(refresh_ms);
    line["refreshGitMs"] = median(git_ms);
    line["generationChanged"] = after != generation;
  }
  if (reload) {
    // The same row requests with no reload running: what the machine gives them anyway.
    const auto stats = [&line](const std::string& prefix, std::vector<double> ms) {
      std::sort(ms.begin(), ms.end());
      line[prefix + "Requests"] = ms.size();
      line[prefix + "MedianMs"] = median(ms);
      line[prefix + "P99Ms"] = ms.empty() ? 0.0 : ms[ms.size() * 99 / 100];
      line[prefix + "MaxMs"] = ms.empty() ? 0.0 : ms.back();
      line[prefix + "Over5Ms"] =
          std::count_if(ms.begin(), ms.end(), [](double v) { return v > 5; });
    };
    const std::uint64_t generation_now =
        r->read_slot([](const repo::Slot& slot) { return slot.state.generation(); });
    std::vector<double> idle_ms;
    for (std::uint32_t at = 0, i = 0; i < 10000; ++i) {
      const auto p = Clock::now();
      auto page = manager->rows(id, generation_now, at, repo::kMaxRowsPerPage);
      if (!page) return vyn::bench::failed(page.error());
      idle_ms.push_back(ms_since(p));
      at = (at + 37 * repo::kMaxRowsPerPage) % std::max<std::uint32_t>(rows, 1);
    }
    stats("idleRows", std::move(idle_ms));
    const std::uint64_t current =
        r->read_slot([](const repo::Slot& slot) { return slot.state.generation(); });
    r->write_slot([](repo::Slot& slot) { slot.reload_wanted = true; });
    const auto t = Clock::now();
    auto refreshed = repo::refresh(manager, r, true);
    if (!refreshed) return vyn::bench::failed(refreshed.error());
    std::vector<double> page_ms;
    std::uint32_t at = 0;
    while (r->is_loading()) {
      const auto p = Clock::now();
      auto page = manager->rows(id, current, at, repo::kMaxRowsPerPage);
      if (!page) break;  // promoted: the current generation moved on
      page_ms.push_back(ms_since(p));
      at = (at + 37 * repo::kMaxRowsPerPage) % std::max<std::uint32_t>(rows, 1);
    }
    r->load_id.wait_until([](const auto& v) { return !v.has_value(); }, Clock::time_point::max(),
                          {});
    line["reloadMs"] = ms_since(t);
    stats("reloadRows", std::move(page_ms));
    settle(*manager);
  }
  if (switch_to) {
    const auto t = Clock::now();
    auto queue = repo::idle_queue(*r);
    auto switched = queue ? repo::activate_worktree(manager, r, *switch_to, true)
                          : Result<repo::Snapshot>(fail(ErrorCode::busy, "queue busy"));
    if (switched) {
      line["switchMs"] = ms_since(t);
    } else {
      line["switchError"] = switched.error().serialize();
    }
    if (queue) queue->release();
    settle(*manager);
  }
  if (close) {
    auto closed = manager->close(id);
    line["close"] = closed ? nlohmann::json(nullptr) : closed.error().serialize();
  }
  if (log_file) {
    std::ofstream out(*log_file);
    out << dump(git::command_records_to_value(log->query({}))) << "\n";
  }
  if (events_file) {
    std::ofstream out(*events_file);
    for (const auto& e : sink->events()) out << dump(e) << "\n";
  }

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  line["repoId"] = id;
  line["rows"] = rows;
  line["generation"] = generation;
  line["maxLane"] = max_lane;
  line["openMs"] = open_ms;
  auto first = sink->first_rows_ms();
  line["firstSnapshotMs"] = first ? nlohmann::json(*first) : nlohmann::json(nullptr);
  line["loadedMs"] = loaded_ms;
  line["gitLogMs"] = git_log_ms;
  line["peakRssKb"] = usage.ru_maxrss;
  std::cout << dump(line) << "\n";
  return 0;
}
