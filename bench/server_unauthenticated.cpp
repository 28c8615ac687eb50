// server_unauthenticated [--server PATH] [--posts N] [--mb M] [--idle N] [--calls N]
//
// What a program on the machine without the token can do to the development server. Starts the
// server program (default: the one built beside this bench) and prints one JSON line:
// {"posts", "postMb", "rssBaseKb", "rssAfterPostsKb", "rssPeakKb", "postsRefused",
//  "quietMedianMs", "quietMaxMs", "idle", "idleFirstMs", "idleMedianMs", "idleMaxMs"}
// posts: N (default 12) POST /invoke without the token, at once, each sending a body of M MB
// (default 63) whole unless the server ends the connection; rss*: the server's resident memory
// before, once every post has ended (the server closed its connection), and its peak.
// postsRefused: how many got a 401. Then get_app_state is timed N times (default 20), each on a
// connection of its own from sending to the last byte of the reply: quiet*, with nothing else
// open; idle*, while `idle` connections (default 100) that send nothing are open, made before
// the first call.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "bench/dev_server_process.h"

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
  double first = 0, median = 0, max = 0;
};

Latency time_calls(const vyn::bench::DevServerProcess& server, int calls) {
  std::vector<double> ms;
  for (int i = 0; i < calls; ++i) {
    httplib::Client client("127.0.0.1", server.port);
    client.set_bearer_token_auth(server.token);
    client.set_read_timeout(300, 0);
    client.set_tcp_nodelay(true);
    const auto start = Clock::now();
    auto res = client.Post("/invoke", R"({"cmd":"get_app_state","args":{}})", "application/json");
    ms.push_back(ms_since(start));
    if (!res || res->status != 200) die("get_app_state was not answered");
  }
  Latency out;
  out.first = ms.front();
  std::sort(ms.begin(), ms.end());
  out.median = ms[ms.size() / 2];
  out.max = ms.back();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = VYN_DEV_SERVER_PATH;
  int posts = 12, mb = 63, idle = 100, calls = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--server") program = argv[i + 1];
    else if (flag == "--posts") posts = std::atoi(argv[i + 1]);
    else if (flag == "--mb") mb = std::atoi(argv[i + 1]);
    else if (flag == "--idle") idle = std::atoi(argv[i + 1]);
    else if (flag == "--calls") calls = std::atoi(argv[i + 1]);
    else die("unknown option " + flag);
  }
  if (posts < 0 || mb < 0 || idle < 0 || calls < 1) die("counts must be positive");

  vyn::bench::DevServerProcess server(program);
  const Latency quiet = time_calls(server, calls);  // the core exists from here on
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

  std::vector<int> idle_fds;
  for (int i = 0; i < idle; ++i) idle_fds.push_back(connect_to(server.port));
  const Latency with_idle = time_calls(server, calls);
  for (int fd : idle_fds) ::close(fd);

  std::cout << json({{"posts", posts},
                     {"postMb", mb},
                     {"rssBaseKb", rss_base},
                     {"rssAfterPostsKb", rss_after},
                     {"rssPeakKb", rss_peak},
                     {"postsRefused", refused.load()},
                     {"quietMedianMs", quiet.median},
                     {"quietMaxMs", quiet.max},
                     {"idle", idle},
                     {"idleFirstMs", with_idle.first},
                     {"idleMedianMs", with_idle.median},
                     {"idleMaxMs", with_idle.max}})
                   .dump()
            << std::endl;
}
