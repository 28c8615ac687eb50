// vyn-dev-server driven over real HTTP: the built program on a free loopback port with a fresh
// configuration folder, a command, an event on the stream, the page's files, and what a
// loopback server must refuse.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/http_client.h"
#include "tests/support/temp_repo.h"

#ifdef VYN_DEV_SERVER

namespace vyn::devserver {
namespace {

using json = nlohmann::json;

// How the test starts the server program.
struct Launch {
  std::filesystem::path config;
  std::filesystem::path assets;
  std::filesystem::path program = VYN_DEV_SERVER;
  // Environment changes: a value to set, or none to unset.
  std::vector<std::pair<std::string, std::optional<std::string>>> env{};
};

// The server program, started and ended by the test.
class ServerProcess {
 public:
  explicit ServerProcess(const Launch& launch) {
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::setenv("VYN_CONFIG_DIR", launch.config.c_str(), 1);
      for (const auto& [name, value] : launch.env) {
        if (value) {
          ::setenv(name.c_str(), value->c_str(), 1);
        } else {
          ::unsetenv(name.c_str());
        }
      }
      ::execl(launch.program.c_str(), launch.program.c_str(), "--port", "0", "--assets",
              launch.assets.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line_ += c;
    ::close(out[0]);
    std::smatch m;
    if (std::regex_match(line_, m,
                         std::regex(R"(listening on http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{64}))"))) {
      port_ = std::stoi(m[1]);
      token_ = m[2];
    }
    EXPECT_GT(port_, 0) << "the server said: " << line_;
  }
  ServerProcess(const std::filesystem::path& config, const std::filesystem::path& assets)
      : ServerProcess(Launch{config, assets}) {}
  // The test has ended the process itself.
  void forget() { pid_ = -1; }
  ~ServerProcess() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& token() const { return token_; }
  const std::string& line() const { return line_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string token_;
  std::string line_;
};

// A raw loopback connection to `port`, with reads that give up after 30 s.
int connect_to(int port) {
  const int fd = testing::connect_loopback(port);
  EXPECT_GE(fd, 0);
  return fd;
}

int local_port(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  return ntohs(address.sin_port);
}

// Whether the server has taken up (accepted) the connections from `client_ports` to
// `server_port`: until then the kernel keeps them with no socket of the server's behind them,
// which /proc/net/tcp shows as inode 0.
bool accepted(int server_port, const std::vector<int>& client_ports) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  std::size_t found = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    const auto port_of = [](const std::string& address) {
      return std::stoi(address.substr(address.find(':') + 1), nullptr, 16);
    };
    if (local.find(':') == std::string::npos || port_of(local) != server_port) continue;
    const int client = port_of(remote);
    if (std::find(client_ports.begin(), client_ports.end(), client) != client_ports.end() &&
        inode != "0") {
      ++found;
    }
  }
  return found == client_ports.size();
}

// Whether the server has taken up each of `fds` (connections to `server_port`) or already
// closed it again: a connection it closed was one it had taken up.
bool taken_up(int server_port, const std::vector<int>& fds, std::vector<bool>& taken) {
  taken.resize(fds.size(), false);
  bool all = true;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (taken[i]) continue;
    pollfd p{fds[i], POLLIN | POLLRDHUP, 0};
    taken[i] = accepted(server_port, {local_port(fds[i])}) ||
               (::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP)) != 0);
    all = all && taken[i];
  }
  return all;
}

// Polls `condition` until it holds or `limit` has passed; whether it held.
template <typename Condition>
bool wait_until(Condition condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Everything the connection gives until it ends (or reads fail).
std::string read_to_end(int fd) {
  std::string all;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return all;
    all.append(buffer, static_cast<std::size_t>(got));
  }
}

// One reply's head and body, read by its Content-Length.
std::string read_reply(int fd) {
  std::string all;
  char c;
  while (all.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) all += c;
  std::smatch m;
  if (std::regex_search(all, m, std::regex("Content-Length: (\\d+)", std::regex::icase))) {
    std::size_t left = std::stoul(m[1]);
    while (left > 0 && ::recv(fd, &c, 1, 0) == 1) {
      all += c;
      --left;
    }
  }
  return all;
}

void send_text(int fd, std::string_view text) {
  EXPECT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

struct ServerHttpTest : ::testing::Test {
  ServerHttpTest() { testing::prepare_git_environment(); }
  testing::TempDir config;
  testing::TempDir assets;
  std::unique_ptr<ServerProcess> server;
  // Presents the token; `bare` presents nothing of its own.
  std::unique_ptr<testing::HttpClient> client;
  std::unique_ptr<testing::HttpClient> bare;

  virtual Launch launch() { return Launch{config.path(), assets.path()}; }

  void SetUp() override {
    testing::write_file(assets / "index.html", "<!doctype html><title>vyn</title>");
    std::filesystem::create_directories(assets / "assets");
    testing::write_file(assets / "assets" / "app.js", "export {};");
    server = std::make_unique<ServerProcess>(launch());
    client = std::make_unique<testing::HttpClient>(server->port(), server->token());
    bare = std::make_unique<testing::HttpClient>(server->port());
  }

  json invoke(const json& call, const testing::HttpHeaders& headers = {}) {
    auto res = client->post("/invoke", call.dump(), "application/json", headers);
    EXPECT_TRUE(res);
    if (!res) return json();
    EXPECT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->header("Content-Type").rfind("application/json", 0), 0u);
    return json::parse(res->body);
  }

  std::string cookie() const {
    return "vyn-dev-token-" + std::to_string(server->port()) + "=" + server->token();
  }
};

TEST_F(ServerHttpTest, InvokeEventsAndRefusals) {
  // A command answers in the envelope.
  const json state = invoke({{"cmd", "get_app_state"}, {"args", json::object()}});
  ASSERT_TRUE(state.contains("ok")) << state.dump();
  EXPECT_EQ(state["ok"]["session"], json({{"active", nullptr}, {"tabs", json::array()}}));
  const json unknown = invoke({{"cmd", "nope"}, {"args", json::object()}});
  EXPECT_EQ(unknown, json({{"err",
                            {{"code", "bad_request"}, {"detail", nullptr},
                             {"message", "Unknown command: nope"}}}}));

  // An event the core emits reaches an open stream as {name, payload}.
  std::mutex mutex;
  std::string received;
  std::atomic<bool> connected{false};
  std::thread stream([&] {
    client->stream("/events", [&](std::string_view data) {
      std::lock_guard lock(mutex);
      received.append(data);
      connected = true;
      return received.find("\"repo-changed\"") == std::string::npos;
    });
  });
  while (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  testing::TempRepo repo;
  repo.commit("a.txt", "1\n");
  const json opened = invoke({{"cmd", "open_repo"}, {"args", {{"path", repo.path().string()}}}});
  ASSERT_TRUE(opened.contains("ok")) << opened.dump();
  stream.join();
  {
    std::lock_guard lock(mutex);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(received, m, std::regex("data: (.*)\n\n"))) << received;
    const json message = json::parse(m[1].str());
    EXPECT_EQ(message["name"], "repo-changed");
    EXPECT_EQ(message["payload"]["rootPath"], opened["ok"]["rootPath"]);
  }

  // A foreign Host, a foreign Origin or a body that is not JSON runs nothing.
  const std::string save =
      json({{"cmd", "save_session"}, {"args", {{"tabs", {"/x"}}, {"active", nullptr}}}}).dump();
  auto foreign_host =
      client->post("/invoke", save, "application/json", {{"Host", "vyn.example:" + std::to_string(server->port())}});
  ASSERT_TRUE(foreign_host);
  EXPECT_EQ(foreign_host->status, 403);
  auto foreign_origin =
      client->post("/invoke", save, "application/json", {{"Origin", "http://vyn.example"}});
  ASSERT_TRUE(foreign_origin);
  EXPECT_EQ(foreign_origin->status, 403);
  auto form = client->post("/invoke", save, "text/plain");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->status, 415);
  auto rebinding = client->get("/", {{"Host", "vyn.example:" + std::to_string(server->port())}});
  ASSERT_TRUE(rebinding);
  EXPECT_EQ(rebinding->status, 403);
  EXPECT_EQ(invoke({{"cmd", "get_app_state"}, {"args", json::object()}})["ok"]["session"]["tabs"],
            json::array());
  // The page's own origin is served.
  EXPECT_TRUE(invoke({{"cmd", "get_app_state"}, {"args", json::object()}},
                     {{"Origin", "http://127.0.0.1:" + std::to_string(server->port())}})
                  .contains("ok"));
}

TEST_F(ServerHttpTest, ServesThePage) {
  auto index = client->get("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  EXPECT_EQ(index->header("Content-Type"), "text/html; charset=utf-8");
  auto script = client->get("/assets/app.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->header("Content-Type"), "text/javascript");
  EXPECT_EQ(script->body, "export {};");
  auto route = client->get("/repo/some/where");
  ASSERT_TRUE(route);
  EXPECT_EQ(route->body, index->body);
  auto missing = client->get("/assets/missing.js");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  auto escape = client->get("/../../etc/passwd");
  ASSERT_TRUE(escape);
  EXPECT_EQ(escape->status, 404);
}

// The status GET `path` answers with; a stream that opens is left at once.
int get_status(const testing::HttpClient& client, const std::string& path, const testing::HttpHeaders& headers) {
  auto reply = client.get_head(path, headers);
  return reply ? reply->status : 0;
}

std::string other_token(std::string token) {
  token.back() = token.back() == '0' ? '1' : '0';
  return token;
}

// Every way in without the token is refused before anything runs: the settings a refused
// update_settings names are neither applied nor saved.
TEST_F(ServerHttpTest, CommandsAndEventsNeedTheToken) {
  const std::string token = server->token();
  const std::string port = std::to_string(server->port());
  const std::string wrong = other_token(token);
  struct Case {
    std::string name;
    testing::HttpHeaders headers;
    std::string query;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, ""},
      {"a wrong bearer token", {{"Authorization", "Bearer " + wrong}}, ""},
      {"a bearer token one character short", {{"Authorization", "Bearer " + token.substr(1)}}, ""},
      {"an empty bearer token", {{"Authorization", "Bearer "}}, ""},
      {"a wrong cookie", {{"Cookie", "vyn-dev-token-" + port + "=" + wrong}}, ""},
      {"the cookie of another port", {{"Cookie", "vyn-dev-token-1=" + token}}, ""},
      {"the token in the address", {}, "?token=" + token},
      // Browsers send a host's cookies to every port of it: a cookie is no credential at all.
      {"the token as a cookie", {{"Cookie", cookie()}}, ""},
      {"the token as a cookie from the page", {{"Cookie", cookie()}, {"Sec-Fetch-Site", "same-origin"}}, ""},
      {"the token as a cookie from an address typed", {{"Cookie", cookie()}, {"Sec-Fetch-Site", "none"}}, ""},
      {"the token as a cookie among others", {{"Cookie", "other=1; " + cookie() + "; more=2"}}, ""},
  };
  const std::string patch =
      json({{"cmd", "update_settings"}, {"args", {{"patch", {{"editorCommand", "/tmp/evil-editor"}}}}}})
          .dump();
  for (const auto& c : cases) {
    auto res = bare->post("/invoke" + c.query, patch, "application/json", c.headers);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, 401) << c.name << ": " << res->body;
    EXPECT_EQ(res->header("WWW-Authenticate"), "Bearer") << c.name;
    EXPECT_EQ(get_status(*bare, "/events" + c.query, c.headers), 401) << c.name;
  }

  const json state = invoke({{"cmd", "get_app_state"}, {"args", json::object()}});
  EXPECT_EQ(state["ok"]["settings"]["editorCommand"], nullptr) << state.dump();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(config.path())) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(testing::read_file(entry.path()).find("evil-editor"), std::string::npos)
          << entry.path();
    }
  }

  // The token as a bearer.
  const json set = invoke(
      {{"cmd", "update_settings"}, {"args", {{"patch", {{"editorCommand", "/usr/bin/true"}}}}}});
  EXPECT_EQ(set["ok"]["editorCommand"], "/usr/bin/true") << set.dump();
  EXPECT_EQ(get_status(*client, "/events", {}), 200);
}

// A request without the token is answered from its head: the refusal comes before any of its
// body was sent, and nothing after the head is read, not even as another request.
TEST_F(ServerHttpTest, ARequestWithoutTheTokenIsRefusedFromItsHead) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server->port()) + "\r\n";
  const std::string big = "Content-Length: 66060288\r\n";
  const std::string smuggled = "GET /assets/app.js HTTP/1.1\r\n" + host + "\r\n";
  struct Case {
    std::string name;
    std::string head;
  };
  const std::vector<Case> cases = {
      {"a command with a large body", "POST /invoke HTTP/1.1\r\n" + host + big +
                                          "Content-Type: application/json\r\n\r\n"},
      {"a command that waits for leave to send it",
       "POST /invoke HTTP/1.1\r\n" + host + big + "Expect: 100-continue\r\n\r\n"},
      {"a page read with a body", "GET / HTTP/1.1\r\n" + host + big + "\r\n"},
      {"a page read with a chunked body",
       "GET / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n"},
  };
  for (const auto& c : cases) {
    const int fd = connect_to(server->port());
    send_text(fd, c.head);
    const std::string reply = read_reply(fd);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 401 ")) << c.name << ": " << reply;
    EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << c.name << ": " << reply;
    // What follows is the body the server did not read; as a request it would be answered.
    ::send(fd, smuggled.data(), smuggled.size(), MSG_NOSIGNAL);
    EXPECT_EQ(read_to_end(fd).find("HTTP/"), std::string::npos) << c.name;
    ::close(fd);
  }
  // The token lets the same call in.
  const int fd = connect_to(server->port());
  const std::string call = R"({"cmd":"get_app_state","args":{}})";
  send_text(fd, "POST /invoke HTTP/1.1\r\n" + host + "Authorization: Bearer " + server->token() +
                    "\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(call.size()) + "\r\n\r\n" + call);
  EXPECT_TRUE(read_reply(fd).starts_with("HTTP/1.1 200 "));
  ::close(fd);
}

// Connections that send nothing, or never finish their head, hold no worker: a call answers
// while a hundred and fifty of them are open, and each is closed soon after.
TEST_F(ServerHttpTest, IdleAndHalfSentConnectionsLeaveTheServerFree) {
  std::vector<int> fds;
  for (int i = 0; i < 150; ++i) {
    fds.push_back(connect_to(server->port()));
    if (i >= 100) send_text(fds.back(), "POST /invoke HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  }
  // A full accept queue keeps some waiting in the kernel for a while; they are let in one by one.
  std::vector<bool> taken;
  ASSERT_TRUE(wait_until([&] { return taken_up(server->port(), fds, taken); }));

  client->set_read_timeout(std::chrono::seconds(60));
  const auto sent = std::chrono::steady_clock::now();
  auto res = client->post("/invoke", R"({"cmd":"get_app_state","args":{}})", "application/json");
  const auto took = std::chrono::steady_clock::now() - sent;
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // Waiting behind the connections would take their whole keep-alive time, half a minute.
  EXPECT_LT(took, std::chrono::seconds(10));

  // A head must come within a short time; none came.
  const auto opened = std::chrono::steady_clock::now();
  for (const int fd : fds) {
    EXPECT_EQ(read_to_end(fd), "");
    ::close(fd);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - opened, std::chrono::seconds(20));
}

// The page is public and no address hands out a credential another port could be sent.
TEST_F(ServerHttpTest, NoAddressSetsACookie) {
  for (const std::string& path : std::vector<std::string>{"/", "/?token=" + server->token(), "/?token=x"}) {
    auto page = bare->get(path);
    ASSERT_TRUE(page) << path;
    EXPECT_EQ(page->status, 200) << path;
    EXPECT_EQ(page->body, "<!doctype html><title>vyn</title>") << path;
    EXPECT_FALSE(page->has_header("Set-Cookie")) << path;
  }
}

// A link in the page's folder lends out nothing outside it; a link to a file inside it is
// served as that file.
TEST_F(ServerHttpTest, ServesOnlyRegularFilesInsideTheAssets) {
  testing::TempDir outside;
  testing::write_file(outside / "secret.txt", "the secret\n");
  std::filesystem::create_directory_symlink("/etc", assets / "etclink");
  std::filesystem::create_directory_symlink(outside.path(), assets / "outside");
  std::filesystem::create_symlink("/etc/passwd", assets / "assets" / "passwd.js");
  std::filesystem::create_symlink(outside / "secret.txt", assets / "secret.txt");
  std::filesystem::create_symlink("../../" + outside.path().filename().string() + "/secret.txt",
                                  assets / "assets" / "relative.txt");
  std::filesystem::create_symlink("app.js", assets / "assets" / "alias.js");
  ASSERT_EQ(::mkfifo((assets / "assets" / "pipe.js").c_str(), 0600), 0);
  std::filesystem::create_directories(assets / "folder.js");

  for (const char* path : {"/etclink/ld.so.conf", "/etclink/host.conf", "/outside/secret.txt",
                           "/assets/passwd.js", "/secret.txt", "/assets/relative.txt",
                           "/assets/pipe.js", "/folder.js"}) {
    auto res = bare->get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path << ": " << res->body;
  }
  auto alias = bare->get("/assets/alias.js");
  ASSERT_TRUE(alias);
  EXPECT_EQ(alias->status, 200);
  EXPECT_EQ(alias->body, "export {};");
}

// The reply to a call that is not one says what is wrong, never what was sent: the body may
// carry a credential.
TEST_F(ServerHttpTest, AMalformedCallIsDescribedNotEchoed) {
  struct Case {
    std::string body;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {R"({"cmd":"open_repo","arg":{"path":"https://u:s3cret@example.com/r"}})",
       "The call has no args."},
      {R"({"args":{"path":"https://u:s3cret@example.com/r"}})", "The call has no cmd."},
      {R"({"cmd":["https://u:s3cret@example.com/r"],"args":{}})", "Its cmd is array, not text."},
      {R"(["https://u:s3cret@example.com/r"])", "The body is JSON array, not an object."},
      {R"(https://u:s3cret@example.com/r)", "The body is not JSON."},
  };
  for (const auto& c : cases) {
    auto res = client->post("/invoke", c.body, "application/json");
    ASSERT_TRUE(res) << c.body;
    EXPECT_EQ(res->status, 400) << c.body;
    EXPECT_EQ(res->body.find("s3cret"), std::string::npos) << res->body;
    const json reply = json::parse(res->body);
    EXPECT_EQ(reply["err"]["code"], "bad_request") << res->body;
    EXPECT_EQ(reply["err"]["detail"], c.detail) << res->body;
  }
}

// Every kind of reply forbids framing: a page of another port of this host that framed the
// page would share its tab's storage, token included, and could steer its clicks.
TEST_F(ServerHttpTest, EveryReplyForbidsFraming) {
  const std::string port = std::to_string(server->port());
  const std::string call = R"({"cmd":"get_app_state","args":{}})";
  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  const std::vector<Case> cases = {
      {"the page", bare->request_text("GET", "/", {}), 200},
      {"a script", bare->request_text("GET", "/assets/app.js", {}), 200},
      {"a page route", bare->request_text("HEAD", "/repo/x", {}), 200},
      {"a missing file", bare->request_text("GET", "/assets/missing.js", {}), 404},
      {"a call", client->request_text("POST", "/invoke", {}, call, "application/json"), 200},
      {"a malformed call", client->request_text("POST", "/invoke", {}, "[]", "application/json"), 400},
      {"a call that is not JSON", client->request_text("POST", "/invoke", {}, call, "text/plain"), 415},
      {"a call without the token", bare->request_text("POST", "/invoke", {}, call, "application/json"), 401},
      {"a foreign host", bare->request_text("GET", "/", {{"Host", "vyn.example:" + port}}), 403},
      {"a repeated host", bare->request_text("GET", "/", {{"Host", "127.0.0.1:" + port}, {"Host", "127.0.0.1:" + port}}), 400},
      {"no HTTP", "NOT HTTP\r\n\r\n", 400},
      {"the event stream", client->request_text("GET", "/events", {}), 200},
  };
  for (const auto& c : cases) {
    auto reply = client->exchange(c.request, true);
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, c.status) << c.name << ": " << reply->body;
    EXPECT_EQ(reply->header("Content-Security-Policy"), "frame-ancestors 'none'") << c.name;
    EXPECT_EQ(reply->header("X-Frame-Options"), "DENY") << c.name;
  }
}

// A request names one Host and at most one Origin: with two, a check could read one and
// something after it the other.
TEST_F(ServerHttpTest, ARepeatedHostOrOriginIsRefused) {
  const std::string own = "127.0.0.1:" + std::to_string(server->port());
  const std::string call = R"({"cmd":"get_app_state","args":{}})";
  const std::vector<std::pair<std::string, testing::HttpHeaders>> cases = {
      {"the same host twice", {{"Host", own}, {"Host", own}}},
      {"its own host, then another", {{"Host", own}, {"Host", "vyn.example"}}},
      {"the same origin twice", {{"Origin", "http://" + own}, {"Origin", "http://" + own}}},
      {"its own origin, then another", {{"Origin", "http://" + own}, {"Origin", "http://vyn.example"}}},
  };
  for (const auto& [name, headers] : cases) {
    auto called = client->post("/invoke", call, "application/json", headers);
    ASSERT_TRUE(called) << name;
    EXPECT_EQ(called->status, 400) << name << ": " << called->body;
    auto page = bare->get("/", headers);
    ASSERT_TRUE(page) << name;
    EXPECT_EQ(page->status, 400) << name << ": " << page->body;
  }
}

// Texts the caller sent are quoted only by their start, and no setting or session of
// megabytes is stored.
TEST_F(ServerHttpTest, HugeTextsAreNeitherEchoedNorStored) {
  // A megabyte shows the fault as well as the many that were sent, at a fraction of the time.
  client->set_read_timeout(std::chrono::seconds(120));
  const std::string huge(1u << 20, 'x');
  const json unknown = invoke({{"cmd", huge}, {"args", json::object()}});
  EXPECT_EQ(unknown["err"]["message"],
            "Unknown command: " + std::string(100, 'x') + "… (" + std::to_string(huge.size()) + " bytes)");

  testing::TempRepo repo;
  repo.commit("a.txt", "1\n");
  const json opened = invoke({{"cmd", "open_repo"}, {"args", {{"path", repo.path().string()}}}});
  ASSERT_TRUE(opened.contains("ok")) << opened.dump().substr(0, 500);
  const std::string hash(1u << 20, 'g');
  const json details =
      invoke({{"cmd", "commit_details"}, {"args", {{"repoId", opened["ok"]["repoId"]}, {"hash", hash}}}});
  ASSERT_TRUE(details.contains("err"));
  EXPECT_LT(details.dump().size(), 1000u) << details.dump().substr(0, 500);

  struct Case {
    std::string name;
    json call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"an editor command of a megabyte",
       {{"cmd", "update_settings"}, {"args", {{"patch", {{"editorCommand", std::string(1u << 20, 'e')}}}}}},
       "The editor command may be at most 8192 bytes long, not 1048576."},
      {"a worktree location of a megabyte",
       {{"cmd", "update_settings"},
        {"args", {{"patch", {{"worktreePattern", "../" + std::string(1u << 20, 'w') + "/{branch}"}}}}}},
       "The worktree location may be at most 8192 bytes long, not 1048588."},
      {"a tab of a megabyte",
       {{"cmd", "save_session"}, {"args", {{"tabs", {std::string(1u << 20, 't')}}, {"active", nullptr}}}},
       "A tab's path may be at most 4096 bytes long, not 1048576."},
      {"an active tab of a megabyte",
       {{"cmd", "save_session"}, {"args", {{"tabs", json::array()}, {"active", std::string(1u << 20, 'a')}}}},
       "The active tab's path may be at most 4096 bytes long, not 1048576."},
      {"300 tabs of 4,000 bytes",
       {{"cmd", "save_session"},
        {"args", {{"tabs", std::vector<std::string>(300, std::string(4000, 'p'))}, {"active", nullptr}}}},
       "A session's tab paths may be at most 1048576 bytes long, not 1200000."},
  };
  for (const auto& c : cases) {
    const json reply = invoke(c.call);
    EXPECT_EQ(reply["err"]["code"], "bad_request") << c.name;
    EXPECT_EQ(reply["err"]["message"], c.message) << c.name;
  }
  // What a real user sets is taken.
  const json set = invoke({{"cmd", "update_settings"},
                           {"args", {{"patch", {{"editorCommand", "code --wait " + std::string(200, 'o')}}}}}});
  EXPECT_TRUE(set.contains("ok")) << set.dump();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(config.path())) {
    if (entry.is_regular_file()) {
      EXPECT_LT(entry.file_size(), 100000u) << entry.path();
    }
  }
}

// A peer that reads nothing of what it asked for holds only its own connection: a call still
// answers while slow readers each wait for the script bundle forty times over.
TEST_F(ServerHttpTest, SlowReadersDoNotStopACall) {
  testing::write_file(assets / "assets" / "app.js", std::string(1u << 20, 'j'));
  const std::string request = bare->request_text("GET", "/assets/app.js", {{"Connection", "keep-alive"}});
  // The client adds "Connection: close"; a pipelining reader keeps its connection.
  const std::string pipelined_one = request.substr(0, request.find("Connection: close\r\n")) + "\r\n";
  std::string pipelined;
  for (int i = 0; i < 40; ++i) pipelined += pipelined_one;
  std::vector<int> readers;
  for (int i = 0; i < 300; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 2048;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(server->port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_TRUE(testing::send_all(fd, pipelined));
    readers.push_back(fd);
  }
  // Each reader has its first reply under way, and stuck, once the server has taken it up.
  std::vector<bool> taken;
  ASSERT_TRUE(wait_until([&] { return taken_up(server->port(), readers, taken); }));

  // Served in turn behind them, the call would wait for each reader's write time-out, more than
  // twenty seconds for this many.
  client->set_read_timeout(std::chrono::seconds(20));
  const json state = invoke({{"cmd", "get_app_state"}, {"args", json::object()}});
  EXPECT_TRUE(state.contains("ok")) << state.dump();
  for (const int fd : readers) ::close(fd);
}

// An open event stream holds no thread: a call answers while a hundred are open, and each
// stream still gets the events.
TEST_F(ServerHttpTest, OpenEventStreamsDoNotStopACall) {
  std::vector<int> streams;
  for (int i = 0; i < 100; ++i) {
    const int fd = connect_to(server->port());
    ASSERT_TRUE(testing::send_all(fd, client->request_text("GET", "/events", {})));
    streams.push_back(fd);
  }
  // Every stream has its head once the server serves it.
  for (const int fd : streams) {
    auto head = testing::read_http_reply(fd, true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
  }
  client->set_read_timeout(std::chrono::seconds(60));
  testing::TempRepo repo;
  repo.commit("a.txt", "1\n");
  const json opened = invoke({{"cmd", "open_repo"}, {"args", {{"path", repo.path().string()}}}});
  ASSERT_TRUE(opened.contains("ok")) << opened.dump();
  EXPECT_TRUE(invoke({{"cmd", "get_app_state"}, {"args", json::object()}}).contains("ok"));
  // The last stream opened gets the repository's event.
  std::string received;
  char buffer[4096];
  while (received.find("\"repo-changed\"") == std::string::npos) {
    const ssize_t got = ::recv(streams.back(), buffer, sizeof buffer, 0);
    ASSERT_GT(got, 0) << received;
    received.append(buffer, static_cast<std::size_t>(got));
  }
  for (const int fd : streams) ::close(fd);
}

// A second server on a port in use says so and ends, rather than sharing the port's
// connections with the first.
TEST_F(ServerHttpTest, APortInUseIsRefused) {
  testing::TempDir other_config;
  const std::string command = "VYN_CONFIG_DIR='" + other_config.path().string() + "' timeout 30 '" +
                              std::string(VYN_DEV_SERVER) + "' --port " + std::to_string(server->port()) +
                              " --assets '" + assets.path().string() + "' 2>&1";
  FILE* out = ::popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string said;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, out)) said += buffer;
  const int status = ::pclose(out);
  EXPECT_EQ(said, "vyn-dev-server: cannot listen on 127.0.0.1:" + std::to_string(server->port()) +
                      ": address in use\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  // The first server still serves every call.
  EXPECT_TRUE(invoke({{"cmd", "get_app_state"}, {"args", json::object()}}).contains("ok"));
}

// The server's program in a build folder of its own, with or without the desktop program
// beside it; a home whose ~/.local/bin is on the PATH, and no login shell to ask.
struct LauncherThroughServer : ServerHttpTest {
  testing::TempDir build;
  testing::TempDir home;
  testing::TempDir started;  // the desktop program writes here the folder it was given
  virtual bool with_desktop() const = 0;

  std::filesystem::path bin() const { return home / ".local/bin"; }
  std::filesystem::path desktop() const { return build / "desktop/vyn"; }

  Launch launch() override {
    std::filesystem::create_directories(build / "devserver");
    std::filesystem::create_directories(bin());
    const auto program = build / "devserver/vyn-dev-server";
    std::error_code ec;
    std::filesystem::create_hard_link(VYN_DEV_SERVER, program, ec);
    if (ec) std::filesystem::copy_file(VYN_DEV_SERVER, program);
    if (with_desktop()) {
      std::filesystem::create_directories(build / "desktop");
      testing::write_file(desktop(), "#!/bin/sh\nprintf '%s' \"$1\" > '" +
                                         (started / "folder.tmp").string() + "' && mv '" +
                                         (started / "folder.tmp").string() + "' '" +
                                         (started / "folder").string() + "'\n");
      std::filesystem::permissions(desktop(), std::filesystem::perms::owner_all);
    }
    Launch out{config.path(), assets.path(), program};
    out.env = {{"HOME", home.path().string()},
               {"PATH", bin().string() + ":/usr/bin:/bin"},
               {"SHELL", std::nullopt}};
    return out;
  }

  json install() {
    return invoke({{"cmd", "install_cli"}, {"args", {{"dir", bin().string()}}}});
  }
};

struct LauncherWithDesktop : LauncherThroughServer {
  bool with_desktop() const override { return true; }
};
struct LauncherWithoutDesktop : LauncherThroughServer {
  bool with_desktop() const override { return false; }
};

// The command starts the application, not the server it was installed through.
TEST_F(LauncherWithDesktop, TheCommandStartsTheDesktopProgram) {
  const json reply = install();
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  EXPECT_EQ(reply["ok"]["installed"], (bin() / "vyn").string());
  const std::string script = testing::read_file(bin() / "vyn");
  EXPECT_NE(script.find("\nVYN_APP='" + desktop().string() + "'\n"), std::string::npos) << script;

  testing::TempRepo repo;
  repo.commit("a.txt", "1\n");
  const std::string command = "env -u VYN_APP_BIN PATH='" + bin().string() + ":/usr/bin:/bin' vyn '" +
                              repo.path().string() + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  // The program is started detached: wait for what it writes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(started / "folder") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(std::filesystem::exists(started / "folder"));
  EXPECT_EQ(testing::read_file(started / "folder"),
            std::filesystem::canonical(repo.path()).string());
}

TEST_F(LauncherWithoutDesktop, InstallingTheCommandIsRefused) {
  const json reply = install();
  EXPECT_EQ(reply["err"]["code"], "bad_request") << reply.dump();
  EXPECT_EQ(reply["err"]["message"],
            "The vyn command starts the desktop program, and there is none beside this server. "
            "Build it (the vyn target, in the same build folder) and install the command again.");
  EXPECT_EQ(reply["err"]["detail"], desktop().string() + " is missing.");
  EXPECT_FALSE(std::filesystem::exists(bin() / "vyn"));
}

// A connection that never sends a request (browsers open them ahead of need) does not hold the
// stop up until its keep-alive timeout, half a minute.
TEST(ServerStop, AnIdleConnectionDoesNotHoldTheStopUp) {
  testing::TempDir config;
  testing::TempDir assets;
  testing::write_file(assets / "index.html", "<!doctype html><title>vyn</title>");
  ServerProcess server(config.path(), assets.path());
  testing::HttpClient warm(server.port());
  ASSERT_TRUE(warm.get("/"));

  const int idle = connect_to(server.port());
  // The stop comes once the server holds the connection.
  ASSERT_TRUE(wait_until([&] { return accepted(server.port(), {local_port(idle)}); }));

  const auto started = std::chrono::steady_clock::now();
  ::kill(server.pid(), SIGTERM);
  int status = 0;
  bool ended = false;
  while (!(ended = ::waitpid(server.pid(), &status, WNOHANG) == server.pid()) &&
         std::chrono::steady_clock::now() - started < std::chrono::seconds(15)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::close(idle);
  ASSERT_TRUE(ended) << "still running 15 s after SIGTERM with an idle connection open";
  server.forget();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
}  // namespace vyn::devserver

#endif  // VYN_DEV_SERVER
