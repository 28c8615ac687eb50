// The connection gate on socket pairs: what it hands on, what it closes, and when.
#include <gtest/gtest.h>

#ifdef VYN_DEV_SERVER

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "devserver/connection_gate.h"

namespace vyn::devserver {
namespace {

using namespace std::chrono_literals;

// What the gate handed on, by descriptor.
struct Handed {
  std::mutex mutex;
  std::condition_variable cv;
  std::map<int, std::string> reads;

  ConnectionGate::Ready ready() {
    return [this](int fd, std::string read) {
      std::lock_guard lock(mutex);
      reads[fd] = std::move(read);
      cv.notify_all();
    };
  }
  bool wait_for(int fd) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 20s, [&] { return reads.contains(fd); });
  }
  bool has(int fd) {
    std::lock_guard lock(mutex);
    return reads.contains(fd);
  }
  std::string read_of(int fd) {
    std::lock_guard lock(mutex);
    return reads[fd];
  }
  bool none() {
    std::lock_guard lock(mutex);
    return reads.empty();
  }
  ~Handed() {
    for (const auto& [fd, read] : reads) ::close(fd);
  }
};

// One connection: the gate gets `server`, the test writes to and reads from `peer`.
struct Pair {
  int server = -1;
  int peer = -1;
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    server = fds[0];
    peer = fds[1];
  }
  ~Pair() { ::close(peer); }
  void send(std::string_view text) const {
    EXPECT_EQ(::send(peer, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
  }
  // Whether the gate's end was closed: the peer reads the end of the stream (or a reset).
  bool closed_within(std::chrono::milliseconds limit) const {
    pollfd p{peer, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    char c;
    return ::recv(peer, &c, 1, MSG_DONTWAIT) <= 0;
  }
};

constexpr std::string_view kHead = "GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n";

TEST(ConnectionGate, HandsOnAWholeHeadWithWhatCameWithItAndNoMore) {
  Handed handed;
  ConnectionGate gate(GateLimits{}, handed.ready());
  Pair whole, split, sent_ahead;
  gate.admit(whole.server);
  gate.admit(split.server);
  whole.send(std::string(kHead) + "BODY");
  ASSERT_TRUE(handed.wait_for(whole.server));
  EXPECT_EQ(handed.read_of(whole.server).substr(0, kHead.size()), kHead);

  // A head in pieces is handed on once its blank line has come, not before.
  split.send("POST /invoke HTTP/1.1\r\nHost: 127.0.0.1:1\r\n");
  split.send("Content-Length: 2\r\n\r");
  EXPECT_FALSE(split.closed_within(100ms));
  EXPECT_FALSE(handed.has(split.server));
  split.send("\n{}");
  ASSERT_TRUE(handed.wait_for(split.server));
  EXPECT_TRUE(handed.read_of(split.server).starts_with("POST /invoke HTTP/1.1\r\n"));

  // A kept-alive connection whose next head was already read goes on at once.
  gate.admit(sent_ahead.server, std::string(kHead));
  ASSERT_TRUE(handed.wait_for(sent_ahead.server));
  EXPECT_EQ(handed.read_of(sent_ahead.server), kHead);
  EXPECT_EQ(gate.waiting(), 0u);
}

TEST(ConnectionGate, ClosesWhatDoesNotSendAWholeHeadInTime) {
  Handed handed;
  GateLimits limits;
  limits.head_time = 300ms;
  limits.head_bytes = 1024;
  ConnectionGate gate(limits, handed.ready());
  Pair idle, trickle, too_long, gone;
  for (const Pair* p : {&idle, &trickle, &too_long, &gone}) gate.admit(p->server);
  trickle.send("G");
  too_long.send("GET / HTTP/1.1\r\nX-Long: " + std::string(2000, 'x'));
  ::shutdown(gone.peer, SHUT_WR);

  // The too long head and the connection its peer ended go at once, the others at their time.
  EXPECT_TRUE(too_long.closed_within(20s));
  EXPECT_TRUE(gone.closed_within(20s));
  trickle.send("ET / HTTP/1.1\r\n");
  EXPECT_TRUE(idle.closed_within(20s));
  EXPECT_TRUE(trickle.closed_within(20s));
  EXPECT_TRUE(handed.none());
  EXPECT_EQ(gate.waiting(), 0u);
}

TEST(ConnectionGate, TheOneWaitingLongestMakesRoom) {
  Handed handed;
  GateLimits limits;
  limits.waiting = 2;
  ConnectionGate gate(limits, handed.ready());
  Pair first, second, third;
  gate.admit(first.server);
  gate.admit(second.server);
  gate.admit(third.server);
  EXPECT_TRUE(first.closed_within(20s));
  EXPECT_FALSE(second.closed_within(0ms));
  third.send(kHead);
  EXPECT_TRUE(handed.wait_for(third.server));
}

TEST(ConnectionGate, StopClosesEveryWaitingConnectionAndLaterOnes) {
  Handed handed;
  ConnectionGate gate(GateLimits{}, handed.ready());
  Pair waiting, later;
  gate.admit(waiting.server);
  gate.stop();
  EXPECT_TRUE(waiting.closed_within(20s));
  gate.admit(later.server);
  EXPECT_TRUE(later.closed_within(0ms));
}

TEST(ConnectionGate, HeadComplete) {
  struct Case {
    std::string_view read;
    bool complete;
  };
  for (const Case& c : std::vector<Case>{{"", false},
                                         {"GET / HTTP/1.1\r\n", false},
                                         {"GET / HTTP/1.1\r\nHost: x\r\n\r", false},
                                         {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", true},
                                         {"GET / HTTP/1.1\nHost: x\n\n", true}}) {
    EXPECT_EQ(head_complete(c.read), c.complete) << c.read;
  }
}

}  // namespace
}  // namespace vyn::devserver

#endif  // VYN_DEV_SERVER
