// The development server: the same Core as the desktop window, served over loopback HTTP.
// POST /invoke runs one command and answers {"ok": reply} or {"err": error}; GET /events is a
// stream of server-sent events; both need the server's token (access_token.h) as a bearer
// token. Every other GET serves the built page, which takes the token from the fragment of the
// address the server printed. Listens on 127.0.0.1 only and refuses foreign hosts and origins.
// A connection waits for its request head in the connection gate, holding no thread; a fixed
// pool of workers serves one request at a time each, and a request without the token is
// refused from its head alone, before anything of its body is read.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/startup/core_slot.h"
#include "devserver/connection_gate.h"
#include "devserver/event_hub.h"

namespace httplib {
class ThreadPool;
}

namespace vyn::devserver {

struct ServerOptions {
  int port = 1421;  // 0: any free port
  std::filesystem::path assets;
  // The secret every command and event stream needs; never empty.
  std::string token;
  // How long a connection may take to send its request head, and how many may wait for it.
  GateLimits gate{};
};

// Where the desktop program of the build that holds `server_program` is: the build folder's
// desktop/vyn, beside the server's devserver/.
std::filesystem::path desktop_program_beside(const std::filesystem::path& server_program);

class DevServer {
 public:
  // Requests served at once: each event stream and each command under way holds one worker;
  // connections between requests hold none.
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
  class Http;

  void route();
  // On a worker: serves the one request whose head `read` holds, then gives the connection
  // back to the gate or closes it.
  void serve(int fd, std::string read);

  ServerOptions options_;
  std::shared_ptr<startup::CoreSlot> slot_;
  std::shared_ptr<EventHub> hub_;
  std::unique_ptr<Http> server_;
  std::unique_ptr<httplib::ThreadPool> workers_;
  std::unique_ptr<ConnectionGate> gate_;
  std::atomic<bool> stopping_{false};
  int port_ = 0;
};

}  // namespace vyn::devserver
