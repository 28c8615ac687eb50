// The development server: the same Core as the desktop window, served over loopback HTTP.
// POST /invoke runs one command and answers {"ok": reply} or {"err": error}; GET /events is a
// stream of server-sent events; both need the server's token (access_token.h) as a bearer
// token. Every other GET serves the built page, which takes the token from the fragment of the
// address the server printed. Listens on 127.0.0.1 only and refuses foreign hosts and origins.
// One I/O loop serves every connection and no connection holds a thread: each has deadlines
// for its request head, its body and every step of its replies' writing, so a peer that sends
// or reads nothing loses its own connection and nobody else's; an event stream writes from its
// queue as events come. Commands run on a bounded pool of threads, as the core's calls may
// block. A request without the token is refused from its head alone, before anything of its
// body is read.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/startup/core_slot.h"
#include "devserver/event_hub.h"

namespace vyn::devserver {

struct ConnectionLimits {
  // From a connection's arrival, or the end of its last reply, to the blank line that ends the
  // next request head; a browser reopens a kept-alive connection that was closed meanwhile.
  std::chrono::milliseconds head_time{5000};
  // A longer head is refused.
  std::size_t head_bytes = 32 * 1024;
  // For a call's whole body, from the end of its head.
  std::chrono::milliseconds body_time{60000};
  std::uint64_t body_bytes = 64u << 20;
  // For each step of a reply's writing: a peer that takes nothing for this long is gone.
  std::chrono::milliseconds write_step_time{10000};
};

struct ServerOptions {
  int port = 1421;  // 0: any free port
  std::filesystem::path assets;
  // The secret every command and event stream needs; never empty.
  std::string token;
  ConnectionLimits limits{};
};

// Where the desktop program of the build that holds `server_program` is: the build folder's
// desktop/vyn, beside the server's devserver/.
std::filesystem::path desktop_program_beside(const std::filesystem::path& server_program);

struct ServerContext;

class DevServer {
 public:
  // Threads of the I/O loop: they only read, write and judge heads, never wait.
  static constexpr std::size_t kIoThreads = 4;
  // Commands under way at once; more wait their turn.
  static constexpr std::size_t kCommandThreads = 32;
  // After stop(), how long replies under way have to finish.
  static constexpr std::chrono::milliseconds kStopGrace{500};

  DevServer(ServerOptions options, std::shared_ptr<startup::CoreSlot> slot,
            std::shared_ptr<EventHub> hub);
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // Binds 127.0.0.1 and starts listening: the port, or why it cannot ("address in use").
  std::expected<int, std::string> bind();
  // Serves until a while after stop(). Call after bind().
  void run();
  // From any thread: stops accepting, ends the event streams, and ends run() once replies
  // under way have had kStopGrace.
  void stop();

 private:
  void accept();
  // Takes up the connections waiting in the kernel; false when the process is out of
  // descriptors (the rest wait until some close).
  bool take_waiting();

  boost::asio::io_context io_;
  boost::asio::thread_pool commands_{kCommandThreads};
  std::shared_ptr<ServerContext> context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retry_;
  std::atomic<bool> stop_requested_{false};
};

}  // namespace vyn::devserver
