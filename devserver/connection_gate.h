// Where a loopback connection waits, holding no worker, until it has sent a whole request head.
// Anyone on the machine can open connections and send nothing, or one byte now and then; if each
// such connection held one of the server's workers, a few dozen would stop every call. Here they
// cost a descriptor and a place in one poll set: the head must be complete within a short time
// of the connection's arrival (or of its last reply, for a kept-alive one), or the connection is
// closed, and when too many wait the one waiting longest makes room.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vyn::devserver {

struct GateLimits {
  // From arrival to the blank line that ends the request head.
  std::chrono::milliseconds head_time{5000};
  // A longer head is not waited for.
  std::size_t head_bytes = 32 * 1024;
  // Connections waiting at once.
  std::size_t waiting = 512;
};

// Whether `read` holds a whole request head (its blank line).
bool head_complete(std::string_view read);

class ConnectionGate {
 public:
  // Gets a connection whose head is complete, with everything read from it so far, and owns it
  // from then on. Called on the gate's own thread: it must not block.
  using Ready = std::function<void(int fd, std::string read)>;

  ConnectionGate(GateLimits limits, Ready ready);
  // Stops, closing every connection still waiting.
  ~ConnectionGate();
  ConnectionGate(const ConnectionGate&) = delete;
  ConnectionGate& operator=(const ConnectionGate&) = delete;

  // Takes `fd` over; `read` is what was already read from it (a request sent ahead). After
  // stop() the connection is closed at once.
  void admit(int fd, std::string read = {});
  // From any thread: closes every waiting connection, now and for those admitted later.
  void stop();
  // Connections waiting now.
  std::size_t waiting() const;

 private:
  struct Waiting {
    int fd;
    std::string read;
    std::chrono::steady_clock::time_point deadline;
  };

  void loop();
  void take_admitted();
  // Reads what `w` has sent; whether it is still to wait.
  bool read_from(Waiting& w);
  void wake();

  const GateLimits limits_;
  const Ready ready_;
  mutable std::mutex mutex_;
  std::vector<Waiting> admitted_;  // under mutex_, not yet in the poll set
  bool stopped_ = false;           // under mutex_
  std::size_t count_ = 0;          // under mutex_: waiting now, for waiting()
  std::list<Waiting> waiting_;     // the gate thread's own, oldest first
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace vyn::devserver
