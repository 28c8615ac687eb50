// vyn-dev-server driven over real HTTP: the built program on a free loopback port with a fresh
// configuration folder, a command, an event on the stream, the page's files, and what a
// loopback server must refuse.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "tests/support/temp_repo.h"

#ifdef VYN_DEV_SERVER

namespace vyn::devserver {
namespace {

using json = nlohmann::json;

// The server program, started and ended by the test.
class ServerProcess {
 public:
  ServerProcess(const std::filesystem::path& config, const std::filesystem::path& assets) {
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::setenv("VYN_CONFIG_DIR", config.c_str(), 1);
      ::execl(VYN_DEV_SERVER, VYN_DEV_SERVER, "--port", "0", "--assets", assets.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    std::smatch m;
    if (std::regex_match(line, m, std::regex(R"(listening on http://127\.0\.0\.1:(\d+))"))) {
      port_ = std::stoi(m[1]);
    }
    EXPECT_GT(port_, 0) << "the server said: " << line;
  }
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

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

struct ServerHttpTest : ::testing::Test {
  ServerHttpTest() { testing::prepare_git_environment(); }
  testing::TempDir config;
  testing::TempDir assets;
  std::unique_ptr<ServerProcess> server;
  std::unique_ptr<httplib::Client> client;

  void SetUp() override {
    testing::write_file(assets / "index.html", "<!doctype html><title>vyn</title>");
    std::filesystem::create_directories(assets / "assets");
    testing::write_file(assets / "assets" / "app.js", "export {};");
    server = std::make_unique<ServerProcess>(config.path(), assets.path());
    client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
    client->set_read_timeout(20, 0);
    client->set_tcp_nodelay(true);
  }

  json invoke(const json& call, const httplib::Headers& headers = {}) {
    auto res = client->Post("/invoke", headers, call.dump(), "application/json");
    EXPECT_TRUE(res);
    if (!res) return json();
    EXPECT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type").rfind("application/json", 0), 0u);
    return json::parse(res->body);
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
    httplib::Client events("127.0.0.1", server->port());
    events.set_read_timeout(30, 0);
    events.Get("/events", [&](const char* data, std::size_t size) {
      std::lock_guard lock(mutex);
      received.append(data, size);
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
  auto foreign_host = client->Post(
      "/invoke", {{"Host", "vyn.example:" + std::to_string(server->port())}}, save,
      "application/json");
  ASSERT_TRUE(foreign_host);
  EXPECT_EQ(foreign_host->status, 403);
  auto foreign_origin =
      client->Post("/invoke", {{"Origin", "http://vyn.example"}}, save, "application/json");
  ASSERT_TRUE(foreign_origin);
  EXPECT_EQ(foreign_origin->status, 403);
  auto form = client->Post("/invoke", save, "text/plain");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->status, 415);
  auto rebinding = client->Get("/", {{"Host", "vyn.example:" + std::to_string(server->port())}});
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
  auto index = client->Get("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  EXPECT_EQ(index->get_header_value("Content-Type"), "text/html; charset=utf-8");
  auto script = client->Get("/assets/app.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript");
  EXPECT_EQ(script->body, "export {};");
  auto route = client->Get("/repo/some/where");
  ASSERT_TRUE(route);
  EXPECT_EQ(route->body, index->body);
  auto missing = client->Get("/assets/missing.js");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  auto escape = client->Get("/../../etc/passwd");
  ASSERT_TRUE(escape);
  EXPECT_EQ(escape->status, 404);
}

// A connection that never sends a request (browsers open them ahead of need) does not hold the
// stop up until its keep-alive timeout, half a minute.
TEST(ServerStop, AnIdleConnectionDoesNotHoldTheStopUp) {
  testing::TempDir config;
  testing::TempDir assets;
  testing::write_file(assets / "index.html", "<!doctype html><title>vyn</title>");
  ServerProcess server(config.path(), assets.path());
  httplib::Client warm("127.0.0.1", server.port());
  ASSERT_TRUE(warm.Get("/"));

  const int idle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(idle, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(server.port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Let a worker take the connection up before the stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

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
