// The development server: the same Core as the desktop window, served over loopback HTTP.
// POST /invoke runs one command and answers {"ok": reply} or {"err": error}; GET /events is a
// stream of server-sent events; both need the server's token (access_token.h), which
// GET /?token=TOKEN turns into a cookie. Every other GET serves the built page. Listens on
// 127.0.0.1 only and refuses foreign hosts and origins. One thread per connection from a fixed
// pool.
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
  // The secret every command and event stream needs; never empty.
  std::string token;
  // The desktop program, which the `vyn` command installed through this server starts; empty
  // when unknown. install_cli is refused while no program is there.
  std::filesystem::path app_program;
};

// Where the desktop program of the build that holds `server_program` is: the build folder's
// desktop/vyn, beside the server's devserver/.
std::filesystem::path desktop_program_beside(const std::filesystem::path& server_program);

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
