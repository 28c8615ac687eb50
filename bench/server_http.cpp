// server_http FOLDER [--server PATH] [--requests N] [--clients N] [--seconds S]
//
// Measures the development server from outside, over loopback HTTP, as the page meets it. It
// starts the server program (default: the one built beside this bench) on a free port with a
// fresh configuration folder, opens FOLDER through open_repo, waits for the whole history and
// prints one JSON line:
// {"commits", "loadMs", "rssBaseKb", "rssLoadedKb", "bytesPerCommit",
//  "getRowsMedianMs", "getRowsP99Ms", "getSnapshotMedianMs",
//  "concurrent": {"clients", "seconds", "requests", "reloads", "staleGeneration", "otherErrors",
//                 "medianMs", "p99Ms", "maxMs"}}
// getRows*: N requests (default 200) of 1,000 rows at spread starts, from sending the request
// to the last byte of the reply. rss*: the server's resident memory once its core exists
// (base) and once the history is loaded. concurrent: N clients (default 8) calling get_rows
// for S seconds (default 10) while another client makes the history reload again and again
// (the branch filter switched between all branches and the first branch).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/dev_server_process.h"
#include "tests/support/http_client.h"

namespace {

using json = nlohmann::json;
using vyn::bench::Clock;
using vyn::bench::ms_since;

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

long rss_kb(pid_t pid) { return vyn::bench::status_kb(pid); }

[[noreturn]] void die(const std::string& text) {
  std::cerr << "server_http: " << text << "\n";
  std::exit(1);
}

using Server = vyn::bench::DevServerProcess;

class Caller {
 public:
  explicit Caller(const Server& server) : client_(server.port, server.token) {
    client_.set_read_timeout(std::chrono::seconds(300));
  }
  // The envelope and the time from sending to the last byte.
  std::pair<json, double> call(const std::string& cmd, const json& args) {
    const std::string body = json({{"cmd", cmd}, {"args", args}}).dump();
    const auto start = Clock::now();
    auto res = client_.post("/invoke", body, "application/json");
    const double ms = ms_since(start);
    if (!res || res->status != 200) die("no answer to " + cmd);
    return {json::parse(res->body), ms};
  }
  json ok(const std::string& cmd, const json& args) {
    auto [envelope, ms] = call(cmd, args);
    if (!envelope.contains("ok")) die(cmd + ": " + envelope.dump());
    return envelope["ok"];
  }

 private:
  vyn::testing::HttpClient client_;
};

json wait_loaded(Caller& caller, std::uint32_t id) {
  for (;;) {
    json snapshot = caller.ok("get_snapshot", {{"repoId", id}});
    if (!snapshot["loading"].get<bool>()) return snapshot;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: server_http FOLDER [--server PATH] [--requests N] [--clients N] [--seconds S]");
  const std::string folder = std::filesystem::absolute(argv[1]).string();
  std::string program = VYN_DEV_SERVER_PATH;
  int requests = 200, clients = 8, seconds = 10;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--server") program = argv[i + 1];
    else if (flag == "--requests") requests = std::atoi(argv[i + 1]);
    else if (flag == "--clients") clients = std::atoi(argv[i + 1]);
    else if (flag == "--seconds") seconds = std::atoi(argv[i + 1]);
    else die("unknown option " + flag);
  }

  Server server(program);
  Caller caller(server);
  caller.ok("get_app_state", json::object());  // the core exists from here on
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long rss_base = rss_kb(server.pid);

  const auto open_start = Clock::now();
  const json opened = caller.ok("open_repo", {{"path", folder}});
  const auto id = opened["repoId"].get<std::uint32_t>();
  json snapshot = wait_loaded(caller, id);
  const double load_ms = ms_since(open_start);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // background reads settle
  snapshot = caller.ok("get_snapshot", {{"repoId", id}});
  const long rss_loaded = rss_kb(server.pid);
  const auto total = snapshot["totalRows"].get<std::uint32_t>();
  const auto generation = snapshot["generation"].get<std::uint64_t>();

  std::mt19937 random(7);
  auto start_of = [&](std::mt19937& r) {
    return total > 1000 ? std::uniform_int_distribution<std::uint32_t>(0, total - 1000)(r) : 0u;
  };
  std::vector<double> rows_ms, snapshot_ms;
  for (int i = 0; i < requests; ++i) {
    auto [reply, ms] = caller.call("get_rows", {{"repoId", id}, {"generation", generation},
                                                {"start", start_of(random)}, {"count", 1000}});
    if (!reply.contains("ok")) die("get_rows: " + reply.dump());
    rows_ms.push_back(ms);
    snapshot_ms.push_back(caller.call("get_snapshot", {{"repoId", id}}).second);
  }

  // Many readers while the history reloads behind the current rows.
  std::atomic<bool> stop{false};
  std::atomic<int> reloads{0}, stale{0}, other_errors{0};
  std::mutex mutex;
  std::vector<double> concurrent_ms;
  std::string first_other_error;
  std::vector<std::thread> threads;
  const std::string first_branch = snapshot["branches"].empty() ? std::string("main")
                                       : snapshot["branches"][0].get<std::string>();
  threads.emplace_back([&] {
    Caller reloader(server);
    bool filtered = false;
    while (!stop) {
      filtered = !filtered;
      json options = {{"branches", filtered ? json::array({first_branch}) : json(nullptr)},
                      {"showRemotes", true}, {"showTags", true}, {"showStashes", true}};
      reloader.ok("set_view_options", {{"repoId", id}, {"options", options}});
      ++reloads;
      while (!stop && reloader.ok("get_snapshot", {{"repoId", id}})["loading"].get<bool>()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  });
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      Caller reader(server);
      std::mt19937 r(100 + c);
      std::uint64_t gen = reader.ok("get_snapshot", {{"repoId", id}})["generation"];
      std::vector<double> mine;
      while (!stop) {
        json snap_rows = total;
        auto [reply, ms] = reader.call("get_rows", {{"repoId", id}, {"generation", gen},
                                                    {"start", start_of(r)}, {"count", 1000}});
        mine.push_back(ms);
        if (reply.contains("err")) {
          if (reply["err"]["code"] == "stale_generation") {
            ++stale;
            gen = reader.ok("get_snapshot", {{"repoId", id}})["generation"];
          } else {
            std::lock_guard lock(mutex);
            if (other_errors++ == 0) first_other_error = reply.dump();
          }
        }
      }
      std::lock_guard lock(mutex);
      concurrent_ms.insert(concurrent_ms.end(), mine.begin(), mine.end());
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (auto& t : threads) t.join();

  json out = {
      {"commits", total},
      {"loadMs", load_ms},
      {"rssBaseKb", rss_base},
      {"rssLoadedKb", rss_loaded},
      {"bytesPerCommit", total ? (rss_loaded - rss_base) * 1024.0 / total : 0.0},
      {"getRowsMedianMs", percentile(rows_ms, 0.5)},
      {"getRowsP99Ms", percentile(rows_ms, 0.99)},
      {"getSnapshotMedianMs", percentile(snapshot_ms, 0.5)},
      {"concurrent",
       {{"clients", clients},
        {"seconds", seconds},
        {"requests", concurrent_ms.size()},
        {"reloads", reloads.load()},
        {"staleGeneration", stale.load()},
        {"otherErrors", other_errors.load()},
        {"firstOtherError", first_other_error.empty() ? json(nullptr) : json(first_other_error)},
        {"medianMs", percentile(concurrent_ms, 0.5)},
        {"p99Ms", percentile(concurrent_ms, 0.99)},
        {"maxMs", percentile(concurrent_ms, 1.0)}}},
  };
  std::cout << out.dump() << std::endl;
  return 0;
}
