/*
 * Holds connections on one thread of its own until each has sent a whole request head, then hands
 * them to the ready callback. admit queues a connection under the mutex with its deadline and
 * writes to the wake pipe. loop takes the queued connections, passes on any whose head is already
 * complete, trims the oldest past the waiting limit, closes those past their deadline, and polls
 * the wake pipe with every waiting socket until the nearest deadline. A readable socket is read
 * until it would block, completes its head, closes or reaches head_bytes. count_ follows each
 * connection from admit until it is handed on or closed.
 */
#include "devserver/connection_gate.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vyn::devserver {
namespace {

using Clock = std::chrono::steady_clock;

void close_connection(int fd) {
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace

// A bare LF blank line counts as well as CRLF: 'GET / HTTP/1.1\n\n' is complete.
bool head_complete(std::string_view read) {
  return read.find("\r\n\r\n") != std::string_view::npos || read.find("\n\n") != std::string_view::npos;
}

ConnectionGate::ConnectionGate(GateLimits limits, Ready ready)
    : limits_(limits), ready_(std::move(ready)) {
  // Both ends are non-blocking: wake never blocks on a full pipe, and draining stops once the pipe
  // is empty.
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("vyn-dev-server: pipe2 for the connection gate");
    std::abort();
  }
  // Started last, once the pipe exists, since loop polls its read end at once.
  thread_ = std::thread([this] { loop(); });
}

// stop wakes the loop, which closes every remaining connection and returns; the pipe is closed
// only after the join, since the loop reads it.
ConnectionGate::~ConnectionGate() {
  stop();
  thread_.join();
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void ConnectionGate::admit(int fd, std::string read) {
  {
    std::lock_guard lock(mutex_);
    if (!stopped_) {
      // The deadline runs from this call, so a kept-alive connection handed back gets a fresh
      // head_time.
      admitted_.push_back(Waiting{fd, std::move(read), Clock::now() + limits_.head_time});
      ++count_;
      // -1 marks that the gate took the connection; otherwise it is closed outside the lock.
      fd = -1;
    }
  }
  if (fd >= 0) {
    close_connection(fd);
    return;
  }
  wake();
}

void ConnectionGate::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  wake();
}

std::size_t ConnectionGate::waiting() const {
  std::lock_guard lock(mutex_);
  return count_;
}

void ConnectionGate::wake() {
  const char byte = 1;
  // A full pipe already holds a wake-up.
  [[maybe_unused]] auto written = ::write(wake_[1], &byte, 1);
}

void ConnectionGate::take_admitted() {
  std::vector<Waiting> admitted;
  {
    std::lock_guard lock(mutex_);
    admitted.swap(admitted_);
  }
  for (auto& w : admitted) {
    // A request sent ahead on a kept-alive connection may already be whole.
    if (head_complete(w.read)) {
      {
        std::lock_guard lock(mutex_);
        --count_;
      }
      // A head already complete goes on at once without entering the poll set, counted out first.
      ready_(w.fd, std::move(w.read));
      continue;
    }
    waiting_.push_back(std::move(w));
  }
  // The count goes down before a connection is closed, so that whoever sees it closed also sees
  // it counted out.
  while (waiting_.size() > limits_.waiting) {
    // The front is the oldest, so the longest waiting is closed first. Example: with a limit of
    // 512 and 515 waiting after the take, three are closed from the front.
    const int fd = waiting_.front().fd;
    waiting_.pop_front();
    {
      std::lock_guard lock(mutex_);
      --count_;
    }
    close_connection(fd);
  }
}

bool ConnectionGate::read_from(Waiting& w) {
  char buffer[4096];
  while (w.read.size() < limits_.head_bytes) {
    // room caps the head at head_bytes; reaching that length without a blank line ends the loop as
    // too long.
    const std::size_t room = std::min(sizeof buffer, limits_.head_bytes - w.read.size());
    const ssize_t got = ::recv(w.fd, buffer, room, MSG_DONTWAIT);
    if (got > 0) {
      // The blank line may straddle the previous read and this one, so the search starts up to
      // three bytes back rather than rescanning the whole head. Example: a head ending in
      // '\r\n\r', followed by a read of '\n', is found.
      const std::size_t from = w.read.size() < 3 ? 0 : w.read.size() - 3;
      w.read.append(buffer, static_cast<std::size_t>(got));
      if (head_complete(std::string_view(w.read).substr(from))) return false;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // Nothing more to read for now: the connection keeps waiting. A return of 0 (peer closed) or
    // any other error ends it.
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // closed by the other end, or failed
  }
  return false;  // too long a head
}

void ConnectionGate::loop() {
  std::vector<pollfd> fds;
  for (;;) {
    take_admitted();
    {
      std::lock_guard lock(mutex_);
      if (stopped_) break;
    }
    const auto now = Clock::now();
    // Connections past their time are closed before anything else is looked at.
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (it->deadline <= now) {
        const int fd = it->fd;
        it = waiting_.erase(it);
        {
          std::lock_guard lock(mutex_);
          --count_;
        }
        close_connection(fd);
      } else {
        ++it;
      }
    }
    auto next = Clock::time_point::max();
    fds.assign(1, pollfd{wake_[0], POLLIN, 0});
    for (const auto& w : waiting_) {
      fds.push_back(pollfd{w.fd, POLLIN, 0});
      next = std::min(next, w.deadline);
    }
    // With nothing waiting, poll sleeps until woken; otherwise it wakes at the nearest deadline,
    // rounded up so as not to wake early, clamped to between 0 and 60 seconds.
    int timeout = -1;
    if (next != Clock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
      timeout = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
    }
    const int ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      std::perror("vyn-dev-server: poll in the connection gate");
      break;
    }
    // Several wake-ups may be pending, so the pipe is drained fully; anything admitted meanwhile
    // is taken at the top of the next pass.
    if (fds[0].revents != 0) {
      char drain[64];
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    // The poll set was built from waiting_ in order, one entry after the wake-up pipe.
    std::size_t i = 1;
    for (auto it = waiting_.begin(); it != waiting_.end(); ++i) {
      // A socket that was not readable, or that read_from says is still to wait, stays. Otherwise
      // it leaves the list and is handed on if its head is complete, or closed if the peer closed,
      // the read failed or the head grew too long.
      if (fds[i].revents == 0 || read_from(*it)) {
        ++it;
        continue;
      }
      Waiting w = std::move(*it);
      it = waiting_.erase(it);
      {
        std::lock_guard lock(mutex_);
        --count_;
      }
      if (head_complete(w.read)) {
        ready_(w.fd, std::move(w.read));
      } else {
        close_connection(w.fd);
      }
    }
  }
  // Anything admitted but never taken is closed here too, so a connection admitted before stop is
  // not left open.
  std::lock_guard lock(mutex_);
  for (auto& w : admitted_) close_connection(w.fd);
  admitted_.clear();
  for (auto& w : waiting_) close_connection(w.fd);
  waiting_.clear();
  count_ = 0;
}

}  // namespace vyn::devserver
