#include "devserver/server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include <httplib.h>

#include "devserver/access_token.h"
#include "devserver/assets.h"
#include "devserver/buffered_stream.h"
#include "devserver/request_guard.h"

namespace vyn::devserver {
namespace {

using namespace std::chrono_literals;

// With "; charset" the reply is not compressed: on loopback compressing only costs time.
constexpr const char* kJsonType = "application/json; charset=utf-8";
// Comments keep idle streams open through proxies and show a closed connection early.
constexpr auto kHeartbeat = 15s;

std::optional<std::string> header(const httplib::Request& req, const char* name) {
  if (!req.has_header(name)) return std::nullopt;
  return req.get_header_value(name);
}

// Only the page's files are public: a command, the event stream, every method but reading and
// every request with a body need the token, so a route added later is closed until it is
// opened on purpose, and nobody without the token makes the server read a body.
bool needs_token(const httplib::Request& req) {
  const bool has_body = req.has_header("Transfer-Encoding") ||
                        (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
  return (req.method != "GET" && req.method != "HEAD") || req.path == "/events" || has_body;
}

bool refused_without_token(const httplib::Request& req, std::string_view token) {
  return needs_token(req) && !presents_token(header(req, "Authorization"), token);
}

// Set on a worker when its reply refuses the request from its head alone: the body, if one
// comes, is never read, so the connection cannot carry another request.
thread_local bool close_after_reply = false;

void refuse(httplib::Response& res, const Refusal& refusal) {
  res.status = refusal.status;
  res.set_content(refusal.text, "text/plain; charset=utf-8");
}

void refuse_unauthorized(httplib::Response& res) {
  res.set_header("WWW-Authenticate", "Bearer");
  refuse(res, Refusal{401,
                      "Refused: open the address vyn-dev-server printed (it ends in #token=...), "
                      "or send the header Authorization: Bearer TOKEN.\n"});
}

// Ends the connection after this reply: what follows the head was not read.
void close_after(httplib::Response& res) {
  close_after_reply = true;
  res.set_header("Connection", "close");
}

std::string bad_call_text(std::string detail) {
  return startup::envelope_text(std::unexpected(CoreError::make(
      ErrorCode::bad_request,
      "A call must be a JSON object with the command's name (cmd) and its arguments (args).",
      std::move(detail))));
}

// What is wrong with a call, in words; never the call's own text, which may carry a password
// or a credential in a URL.
std::optional<std::string> call_fault(const nlohmann::json& call) {
  if (call.is_discarded()) return "The body is not JSON.";
  if (!call.is_object()) return std::string("The body is JSON ") + call.type_name() + ", not an object.";
  if (!call.contains("cmd")) return "The call has no cmd.";
  if (!call["cmd"].is_string()) return std::string("Its cmd is ") + call["cmd"].type_name() + ", not text.";
  if (!call.contains("args")) return "The call has no args.";
  return std::nullopt;
}

}  // namespace

std::filesystem::path desktop_program_beside(const std::filesystem::path& server_program) {
  if (server_program.empty()) return {};
  return server_program.parent_path().parent_path() / "desktop" / "vyn";
}

// The HTTP library's server, with its connections taken from its accept loop straight to the
// gate: the library would give each connection a worker for as long as it stays open.
class DevServer::Http final : public httplib::Server {
 public:
  explicit Http(std::function<void(int)> arrived) : arrived_(std::move(arrived)) {
    new_task_queue = [] { return new Inline; };
  }

  // Serves one request from `stream`; whether the connection may carry another.
  bool serve_one(httplib::Stream& stream, bool last) {
    bool closed = false;
    const bool written = process_request(stream, last, closed, nullptr);
    return written && !closed && !last;
  }

  // The library listens with room for five connections not yet taken up; a burst of them (a
  // browser opening several, or anyone on the machine opening many) would leave the next one
  // waiting for the kernel to retry its handshake, a second or more.
  bool widen_backlog() { return ::listen(svr_sock_, SOMAXCONN) == 0; }

  std::chrono::microseconds read_timeout() const {
    return std::chrono::seconds(read_timeout_sec_) + std::chrono::microseconds(read_timeout_usec_);
  }
  std::chrono::microseconds write_timeout() const {
    return std::chrono::seconds(write_timeout_sec_) + std::chrono::microseconds(write_timeout_usec_);
  }

 private:
  // Runs what the accept loop hands it at once: handing a connection to the gate never blocks.
  struct Inline final : httplib::TaskQueue {
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
  };

  bool process_and_close_socket(socket_t sock) override {
    // git and the programs the core starts get none of these.
    if (::fcntl(sock, F_SETFD, FD_CLOEXEC) != 0) {
      std::perror("vyn-dev-server: fcntl(FD_CLOEXEC) on a connection");
    }
    arrived_(sock);
    return true;
  }

  std::function<void(int)> arrived_;
};

DevServer::DevServer(ServerOptions options, std::shared_ptr<startup::CoreSlot> slot,
                     std::shared_ptr<EventHub> hub)
    : options_(std::move(options)),
      slot_(std::move(slot)),
      hub_(std::move(hub)),
      server_(std::make_unique<Http>([this](int fd) { gate_->admit(fd); })),
      workers_(std::make_unique<httplib::ThreadPool>(kConnectionThreads)),
      gate_(std::make_unique<ConnectionGate>(options_.gate, [this](int fd, std::string read) {
        workers_->enqueue([this, fd, read = std::move(read)]() mutable { serve(fd, std::move(read)); });
      })) {
  // Replies go out in two writes (head, body); without this the second waits for an ACK.
  server_->set_tcp_nodelay(true);
  server_->set_payload_max_length(64u << 20);
  route();
}

DevServer::~DevServer() {
  stop();
  // Workers give their connections back to the gate, which closes them now: it goes last.
  workers_->shutdown();
  gate_.reset();
}

void DevServer::serve(int fd, std::string read) {
  BufferedStream stream(fd, std::move(read), server_->read_timeout(), server_->write_timeout());
  close_after_reply = false;
  const bool again = server_->serve_one(stream, stopping_.load()) && !close_after_reply;
  if (again) {
    gate_->admit(fd, std::move(stream).unread());
    return;
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

std::optional<int> DevServer::bind() {
  if (options_.port == 0) {
    const int port = server_->bind_to_any_port("127.0.0.1");
    if (port <= 0) return std::nullopt;
    port_ = port;
  } else {
    if (!server_->bind_to_port("127.0.0.1", options_.port)) return std::nullopt;
    port_ = options_.port;
  }
  if (!server_->widen_backlog()) std::perror("vyn-dev-server: listen with a longer backlog");
  return port_;
}

void DevServer::run() { server_->listen_after_bind(); }

void DevServer::stop() {
  stopping_ = true;
  hub_->close_all();
  gate_->stop();
  server_->stop();
}

void DevServer::route() {
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (auto refusal = check_origin(port_, header(req, "Host"), header(req, "Origin"))) {
      refuse(res, *refusal);
      close_after(res);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (refused_without_token(req, options_.token)) {
      refuse_unauthorized(res);
      close_after(res);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // A client that waits for leave to send its body learns of the refusal instead.
  server_->set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (!refused_without_token(req, options_.token)) return 100;
    refuse_unauthorized(res);
    close_after(res);
    return 401;
  });

  server_->Post("/invoke", [this](const httplib::Request& req, httplib::Response& res) {
    if (auto refusal = check_json_body(req.get_header_value("Content-Type"))) {
      refuse(res, *refusal);
      return;
    }
    res.set_header("Cache-Control", "no-store");
    nlohmann::json call = nlohmann::json::parse(req.body, nullptr, false);
    if (auto fault = call_fault(call)) {
      res.status = 400;
      res.set_content(bad_call_text(std::move(*fault)), kJsonType);
      return;
    }
    const std::string cmd = call["cmd"].get<std::string>();
    auto reply = startup::invoke_core_text(*slot_, cmd, std::move(call["args"]));
    res.set_content(startup::envelope_text(reply), kJsonType);
  });

  server_->Get("/events", [this](const httplib::Request&, httplib::Response& res) {
    auto subscriber = hub_->subscribe();
    res.set_header("Cache-Control", "no-cache");
    res.set_header("X-Accel-Buffering", "no");
    res.set_chunked_content_provider(
        "text/event-stream",
        [subscriber, first = true](std::size_t, httplib::DataSink& sink) mutable {
          if (first) {
            first = false;
            static constexpr std::string_view hello = ": connected\n\n";
            return sink.write(hello.data(), hello.size());
          }
          auto message = subscriber->next(kHeartbeat);
          if (subscriber->closed()) {
            sink.done();
            return true;
          }
          const std::string text = message ? "data: " + *message + "\n\n" : ": keep-alive\n\n";
          return sink.write(text.data(), text.size());
        },
        [hub = hub_, subscriber](bool) { hub->unsubscribe(subscriber); });
  });

  server_->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    auto asset = find_asset(options_.assets, req.path);
    if (!asset) {
      res.status = 404;
      res.set_content(std::filesystem::exists(options_.assets / "index.html")
                           ? "Not found.\n"
                           : "The page is not built: run `npm run build` in frontend/, or give "
                             "its folder with --assets DIR.\n",
                       "text/plain; charset=utf-8");
      return;
    }
    res.set_header("Cache-Control", "no-cache");
    res.set_content(std::move(asset->body), asset->media_type.c_str());
  });
}

}  // namespace vyn::devserver
