/*
 * Adapts one socket to httplib::Stream, serving the bytes already held in read_ first and the
 * socket only after that. read copies from read_ at the used_ offset until it is used up; only
 * then does it wait for the socket with the read timeout and receive at most size bytes. unread
 * hands back whatever the library did not take. Writes wait for writability with the write timeout
 * and send with MSG_NOSIGNAL, so a closed peer gives an error rather than a signal.
 */
#include "devserver/buffered_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vyn::devserver {
namespace {

bool wait_for(int fd, short events, std::chrono::microseconds timeout) {
  pollfd p{fd, events, 0};
  // The timeout is rounded up to whole milliseconds, so a 500 microsecond timeout polls for 1 ms
  // rather than 0. An interrupted poll restarts with the full timeout; a timeout or a poll error
  // both count as not ready.
  const int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(timeout).count());
  for (;;) {
    const int n = ::poll(&p, 1, ms);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

// Only IPv4 and IPv6 addresses are decoded; for any other family the port is left as it was and ip
// becomes empty.
void address_of(const sockaddr_storage& address, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    port = ntohs(in.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    port = ntohs(in6.sin6_port);
  }
  ip = text;
}

}  // namespace

BufferedStream::BufferedStream(int fd, std::string read, std::chrono::microseconds read_timeout,
                               std::chrono::microseconds write_timeout)
    : fd_(fd), read_(std::move(read)), read_timeout_(read_timeout), write_timeout_(write_timeout) {}

bool BufferedStream::is_readable() const {
  // Buffered bytes count as readable without touching the socket.
  return used_ < read_.size() || wait_for(fd_, POLLIN, read_timeout_);
}

bool BufferedStream::is_writable() const { return wait_for(fd_, POLLOUT, write_timeout_); }

ssize_t BufferedStream::read(char* ptr, size_t size) {
  if (used_ < read_.size()) {
    // Buffered bytes are handed out on their own, never joined with a socket read in the same
    // call.
    const std::size_t n = std::min(size, read_.size() - used_);
    std::memcpy(ptr, read_.data() + used_, n);
    used_ += n;
    return static_cast<ssize_t>(n);
  }
  // A wait that times out returns -1, like a failed read; recv returns 0 when the peer has closed.
  if (!is_readable()) return -1;
  for (;;) {
    const ssize_t got = ::recv(fd_, ptr, size, 0);
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

ssize_t BufferedStream::write(const char* ptr, size_t size) {
  if (!is_writable()) return -1;
  for (;;) {
    const ssize_t sent = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    return sent;
  }
}

void BufferedStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) address_of(address, ip, port);
}

void BufferedStream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) address_of(address, ip, port);
}

std::string BufferedStream::unread() && {
  // The prefix already handed to the library is dropped, so the result starts at the first byte it
  // did not take; since read_ is emptied, this is callable only on an rvalue.
  read_.erase(0, used_);
  used_ = 0;
  return std::move(read_);
}

}  // namespace vyn::devserver
