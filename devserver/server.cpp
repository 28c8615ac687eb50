#include "devserver/server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include "devserver/access_token.h"
#include "devserver/assets.h"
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

// Every Cookie header, as one: a client may split its cookies over several.
std::optional<std::string> cookies(const httplib::Request& req) {
  const std::size_t count = req.get_header_value_count("Cookie");
  if (count == 0) return std::nullopt;
  std::string all;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) all += "; ";
    all += req.get_header_value("Cookie", i);
  }
  return all;
}

// Only the page's files are public: a command, the event stream and every method but reading
// need the token, so a route added later is closed until it is opened on purpose.
bool needs_token(const httplib::Request& req) {
  return (req.method != "GET" && req.method != "HEAD") || req.path == "/events";
}

void refuse(httplib::Response& res, const Refusal& refusal) {
  res.status = refusal.status;
  res.set_content(refusal.text, "text/plain; charset=utf-8");
}

void refuse_unauthorized(httplib::Response& res) {
  res.set_header("WWW-Authenticate", "Bearer");
  refuse(res, Refusal{401,
                      "Refused: open the address vyn-dev-server printed (it ends in ?token=...), "
                      "or send the header Authorization: Bearer TOKEN.\n"});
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

std::optional<CoreError> missing_app(const std::filesystem::path& program) {
  struct stat st;
  if (!program.empty() && ::stat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      ::access(program.c_str(), X_OK) == 0) {
    return std::nullopt;
  }
  return CoreError::make(
      ErrorCode::bad_request,
      "The vyn command starts the desktop program, and there is none beside this server. Build "
      "it (the vyn target, in the same build folder) and install the command again.",
      program.empty() ? std::nullopt : std::optional<std::string>(program.string() + " is missing."));
}

}  // namespace

std::filesystem::path desktop_program_beside(const std::filesystem::path& server_program) {
  if (server_program.empty()) return {};
  return server_program.parent_path().parent_path() / "desktop" / "vyn";
}

DevServer::DevServer(ServerOptions options, std::shared_ptr<startup::CoreSlot> slot,
                     std::shared_ptr<EventHub> hub)
    : options_(std::move(options)),
      slot_(std::move(slot)),
      hub_(std::move(hub)),
      server_(std::make_unique<httplib::Server>()) {
  server_->new_task_queue = [] { return new httplib::ThreadPool(kConnectionThreads); };
  // Replies go out in two writes (head, body); without this the second waits for an ACK.
  server_->set_tcp_nodelay(true);
  server_->set_keep_alive_max_count(100000);
  server_->set_keep_alive_timeout(30);
  server_->set_payload_max_length(64u << 20);
  route();
}

DevServer::~DevServer() = default;

std::optional<int> DevServer::bind() {
  if (options_.port == 0) {
    const int port = server_->bind_to_any_port("127.0.0.1");
    if (port <= 0) return std::nullopt;
    port_ = port;
  } else {
    if (!server_->bind_to_port("127.0.0.1", options_.port)) return std::nullopt;
    port_ = options_.port;
  }
  return port_;
}

void DevServer::run() { server_->listen_after_bind(); }

void DevServer::stop() {
  hub_->close_all();
  server_->stop();
}

void DevServer::route() {
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (auto refusal = check_origin(port_, header(req, "Host"), header(req, "Origin"))) {
      refuse(res, *refusal);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (needs_token(req) &&
        !presents_token({cookies(req), header(req, "Authorization"), header(req, "Sec-Fetch-Site")},
                        port_, options_.token)) {
      refuse_unauthorized(res);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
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
    if (cmd == "install_cli") {
      // Installed for this server's own program, the command would start a server, not the
      // application.
      if (auto missing = missing_app(options_.app_program)) {
        res.set_content(startup::envelope_text(std::unexpected(std::move(*missing))), kJsonType);
        return;
      }
    }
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
    if (req.path == "/" && req.has_param("token")) {
      // The address the server printed: its token becomes this browser's cookie, and the
      // address bar loses the token so that it is not kept in history or shown on screen.
      if (!same_token(req.get_param_value("token"), options_.token)) {
        refuse(res, Refusal{401,
                            "Refused: this token is not this server's. Open the address "
                            "vyn-dev-server printed when it started.\n"});
        return;
      }
      res.set_header("Set-Cookie", token_cookie(port_, options_.token));
      res.set_header("Cache-Control", "no-store");
      res.set_redirect("/", 303);
      return;
    }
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
