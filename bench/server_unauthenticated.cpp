// server_unauthenticated [--server PATH] [--posts N] [--mb M] [--idle N] [--calls N]
//                        [--slow-readers N] [--half-heads N] [--streams N]
//
// What other programs on the machine can do to the development server, most without the token.
// Starts the server program (default: the one built beside this bench, serving the source
// tree's frontend/dist, which must be built) and prints one JSON line.
// posts: N (default 12) POST /invoke without the token, at once, each sending a body of M MB
// (default 63) whole unless the server ends the connection; rss*: the server's resident memory
// before, once every post has ended (the server closed its connection), and its peak;
// postsRefused: how many got a 401.
// Then, for each load, get_app_state is timed N times (default 200), each on a connection of its
// own from sending to the last byte of the reply, first quietly and then under the load, in the
// same run: "idle", connections that send nothing (default 100); "slowReaders", connections
// with a 2 KB receive buffer that each pipeline 40 requests for the page's script bundle and
// never read (default 500); "halfHeads", connections that send half a request head, kept open
// by 16 threads that reopen every one the server closes (default 3,000); "streams", open event
// streams with the token that read nothing (default 100). Each load reports the quiet and loaded
// median, p99 and maximum, the calls that failed, the server's resident memory after the quiet
// calls and its largest while loaded, and whether it met its target: p99 within 5x the quiet
// median (or 250 ms, whichever is larger), no call failed, memory within twice the quiet.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <functional>
#include <regex>

#include <nlohmann/json.hpp>

#include "bench/dev_server_process.h"
#include "tests/support/http_client.h"

namespace {

using json = nlohmann::json;
using vyn::bench::Clock;
using vyn::bench::ms_since;

[[noreturn]] void die(const std::string& text) {
  std::cerr << "server_unauthenticated: " << text << "\n";
  std::exit(1);
}

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) die("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) die("connect");
  timeval limit{120, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// Sends a post of `bytes` without the token, the body whole unless the server ends the
// connection; reads until the server closes it. Whether the reply was a 401.
bool unauthenticated_post(int port, std::size_t bytes) {
  const int fd = connect_to(port);
  const std::string head = "POST /invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(bytes) + "\r\n\r\n";
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  const std::string chunk(1 << 20, 'x');
  for (std::size_t sent = 0; sent < bytes;) {
    const ssize_t n = ::send(fd, chunk.data(), std::min(chunk.size(), bytes - sent), MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string reply;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply.starts_with("HTTP/1.1 401 ");
}

struct Latency {
  double first = 0, median = 0, p99 = 0, max = 0;
  int failed = 0;
  long rss_max_kb = 0;
};

// `calls` timed calls of get_app_state; the server's memory is read after each.
Latency time_calls(const vyn::bench::DevServerProcess& server, int calls) {
  vyn::testing::HttpClient client(server.port, server.token);
  client.set_read_timeout(std::chrono::seconds(20));
  std::vector<double> ms;
  Latency out;
  for (int i = 0; i < calls; ++i) {
    const auto start = Clock::now();
    auto res = client.post("/invoke", R"({"cmd":"get_app_state","args":{}})", "application/json");
    ms.push_back(ms_since(start));
    if (!res || res->status != 200) ++out.failed;
    out.rss_max_kb = std::max(out.rss_max_kb, vyn::bench::status_kb(server.pid));
  }
  out.first = ms.front();
  std::sort(ms.begin(), ms.end());
  out.median = ms[ms.size() / 2];
  out.p99 = ms[std::min(ms.size() - 1, (ms.size() * 99 + 99) / 100 - 1)];
  out.max = ms.back();
  return out;
}

// The quiet and the loaded figures of one load, with its verdict.
json compare(const std::string& load, int count, const Latency& quiet, const Latency& loaded) {
  const double bound = std::max(5 * quiet.median, 250.0);
  const bool met = loaded.p99 <= bound && loaded.failed == 0 && quiet.failed == 0 &&
                   loaded.rss_max_kb <= 2 * quiet.rss_max_kb;
  return {{"load", load},
          {"count", count},
          {"quietMedianMs", quiet.median},
          {"quietP99Ms", quiet.p99},
          {"loadedFirstMs", loaded.first},
          {"loadedMedianMs", loaded.median},
          {"loadedP99Ms", loaded.p99},
          {"loadedMaxMs", loaded.max},
          {"boundMs", bound},
          {"failed", loaded.failed + quiet.failed},
          {"rssQuietKb", quiet.rss_max_kb},
          {"rssLoadedKb", loaded.rss_max_kb},
          {"met", met}};
}

// Times calls quietly, then with the load `open` makes (and `close` ends) in place.
json measure(const vyn::bench::DevServerProcess& server, const std::string& load, int count, int calls,
             const std::function<void()>& open, const std::function<void()>& close) {
  const Latency quiet = time_calls(server, calls);
  open();
  const Latency loaded = time_calls(server, calls);
  close();
  return compare(load, count, quiet, loaded);
}

// The page's script bundle, as index.html names it.
std::string script_bundle(const vyn::bench::DevServerProcess& server) {
  auto page = vyn::testing::HttpClient(server.port).get("/");
  std::smatch m;
  if (!page || page->status != 200 ||
      !std::regex_search(page->body, m, std::regex(R"re(<script[^>]*src="(/[^"]+\.js)")re"))) {
    die("the page names no script: build it first (npm run build in frontend/)");
  }
  return m[1];
}

// Connections that each ask for `path` 40 times at once with a small receive buffer and never
// read.
std::vector<int> slow_readers(const vyn::bench::DevServerProcess& server, const std::string& path, int count) {
  std::string requests;
  for (int i = 0; i < 40; ++i) {
    requests += "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port) + "\r\n\r\n";
  }
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 2048;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(server.port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) die("connect");
    vyn::testing::send_all(fd, requests);
    fds.push_back(fd);
  }
  return fds;
}

// Threads that keep `count` connections open, each having sent half a request head, opening a
// new one for every one the server closes.
class HalfHeads {
 public:
  HalfHeads(int port, int count) {
    constexpr int kThreads = 16;
    for (int t = 0; t < kThreads; ++t) {
      const int share = count / kThreads + (t < count % kThreads ? 1 : 0);
      threads_.emplace_back([this, port, share] { keep(port, share); });
    }
    while (open_.load() < count) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~HalfHeads() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  void keep(int port, int share) {
    const std::string half = "POST /invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    auto open_one = [&] {
      const int fd = connect_to(port);
      vyn::testing::send_all(fd, half);
      return fd;
    };
    std::vector<pollfd> fds;
    for (int i = 0; i < share; ++i) {
      fds.push_back({open_one(), POLLIN | POLLRDHUP, 0});
      ++open_;
    }
    while (!stop_) {
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      for (auto& p : fds) {
        if (p.revents == 0) continue;
        ::close(p.fd);
        p.fd = open_one();
        p.revents = 0;
      }
    }
    for (auto& p : fds) ::close(p.fd);
  }

  std::atomic<int> open_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

void close_all(std::vector<int>& fds) {
  for (int fd : fds) ::close(fd);
  fds.clear();
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = VYN_DEV_SERVER_PATH;
  int posts = 12, mb = 63, idle = 100, calls = 200, readers = 500, half_heads = 3000, streams = 100;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--server") program = argv[i + 1];
    else if (flag == "--posts") posts = std::atoi(argv[i + 1]);
    else if (flag == "--mb") mb = std::atoi(argv[i + 1]);
    else if (flag == "--idle") idle = std::atoi(argv[i + 1]);
    else if (flag == "--calls") calls = std::atoi(argv[i + 1]);
    else if (flag == "--slow-readers") readers = std::atoi(argv[i + 1]);
    else if (flag == "--half-heads") half_heads = std::atoi(argv[i + 1]);
    else if (flag == "--streams") streams = std::atoi(argv[i + 1]);
    else die("unknown option " + flag);
  }
  if (posts < 0 || mb < 0 || idle < 0 || readers < 0 || half_heads < 0 || streams < 0 || calls < 1) {
    die("counts must be positive");
  }
  // Thousands of connections need as many descriptors.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }

  vyn::bench::DevServerProcess server(program);
  (void)time_calls(server, 1);  // the core exists from here on
  const long rss_base = vyn::bench::status_kb(server.pid);

  std::atomic<int> refused{0};
  {
    std::vector<std::thread> senders;
    for (int i = 0; i < posts; ++i) {
      senders.emplace_back([&] {
        if (unauthenticated_post(server.port, static_cast<std::size_t>(mb) << 20)) ++refused;
      });
    }
    for (auto& t : senders) t.join();
  }
  const long rss_after = vyn::bench::status_kb(server.pid);
  const long rss_peak = vyn::bench::status_kb(server.pid, "VmHWM");

  json loads = json::array();
  std::vector<int> fds;
  loads.push_back(measure(server, "idle", idle, calls, [&] {
    for (int i = 0; i < idle; ++i) fds.push_back(connect_to(server.port));
  }, [&] { close_all(fds); }));

  const std::string bundle = script_bundle(server);
  loads.push_back(measure(server, "slowReaders", readers, calls, [&] { fds = slow_readers(server, bundle, readers); },
                          [&] { close_all(fds); }));

  std::unique_ptr<HalfHeads> halves;
  loads.push_back(measure(server, "halfHeads", half_heads, calls,
                          [&] { halves = std::make_unique<HalfHeads>(server.port, half_heads); },
                          [&] { halves.reset(); }));

  loads.push_back(measure(server, "streams", streams, calls, [&] {
    const vyn::testing::HttpClient client(server.port, server.token);
    for (int i = 0; i < streams; ++i) {
      const int fd = connect_to(server.port);
      vyn::testing::send_all(fd, client.request_text("GET", "/events", {}));
      if (!vyn::testing::read_http_reply(fd, true)) die("an event stream did not open");
      fds.push_back(fd);
    }
  }, [&] { close_all(fds); }));

  std::cout << json({{"posts", posts},
                     {"postMb", mb},
                     {"rssBaseKb", rss_base},
                     {"rssAfterPostsKb", rss_after},
                     {"rssPeakKb", rss_peak},
                     {"postsRefused", refused.load()},
                     {"loads", loads}})
                   .dump()
            << std::endl;
}
