// The development server: the same Core as the desktop window, served over loopback HTTP.
// POST /invoke runs one command and answers {"ok": reply} or {"err": error}; GET /events is a
// stream of server-sent events; every other GET serves the built page. Listens on 127.0.0.1
// only and refuses foreign hosts and origins. One thread per connection from a fixed pool.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "core/startup/core_slot.h"
#include "devserver/event_hub.h"

namespace httplib {
class Server;
}

namespace vyn::devserver {

struct ServerOptions {
  int port = 1421;  // 0: any free port
  std::filesystem::path assets;
};

class DevServer {
 public:
  // Connections served at once: each event stream and each waiting command holds one.
  static constexpr std::size_t kConnectionThreads = 64;

  DevServer(ServerOptions options, std::shared_ptr<startup::CoreSlot> slot,
            std::shared_ptr<EventHub> hub);
  ~DevServer();

  // Binds 127.0.0.1 and starts listening; the port, or none when it cannot.
  std::optional<int> bind();
  // Accepts connections until stop(). Call after bind().
  void run();
  // From any thread: ends the event streams and the accept loop.
  void stop();

 private:
  void route();

  ServerOptions options_;
  std::shared_ptr<startup::CoreSlot> slot_;
  std::shared_ptr<EventHub> hub_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
};

}  // namespace vyn::devserver
