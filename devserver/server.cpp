#include "devserver/server.h"

#include <httplib.h>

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

void refuse(httplib::Response& res, const Refusal& refusal) {
  res.status = refusal.status;
  res.set_content(refusal.text, "text/plain; charset=utf-8");
}

std::string bad_call_text(std::string detail) {
  return startup::envelope_text(std::unexpected(CoreError::make(
      ErrorCode::bad_request,
      "A call must be a JSON object with the command's name (cmd) and its arguments (args).",
      std::move(detail))));
}

}  // namespace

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
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server_->Post("/invoke", [this](const httplib::Request& req, httplib::Response& res) {
    if (auto refusal = check_json_body(req.get_header_value("Content-Type"))) {
      refuse(res, *refusal);
      return;
    }
    res.set_header("Cache-Control", "no-store");
    nlohmann::json call = nlohmann::json::parse(req.body, nullptr, false);
    if (call.is_discarded() || !call.is_object() || !call.contains("cmd") ||
        !call["cmd"].is_string() || !call.contains("args")) {
      res.status = 400;
      res.set_content(bad_call_text(call.is_discarded() ? "The body is not JSON." : req.body.substr(0, 200)),
                      kJsonType);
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
