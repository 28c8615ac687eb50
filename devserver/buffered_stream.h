// One connection as the HTTP library reads and writes it, starting with the bytes the
// connection gate already read (the request head). Reads never go past what the library asks
// for, so whatever the peer sent ahead stays for the next request of a kept-alive connection.
#pragma once

#include <httplib.h>

#include <chrono>
#include <string>

namespace vyn::devserver {

class BufferedStream final : public httplib::Stream {
 public:
  BufferedStream(int fd, std::string read, std::chrono::microseconds read_timeout,
                 std::chrono::microseconds write_timeout);

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return fd_; }

  // What was read from the connection and not yet handed to the library.
  std::string unread() &&;

 private:
  int fd_;
  std::string read_;
  std::size_t used_ = 0;
  std::chrono::microseconds read_timeout_;
  std::chrono::microseconds write_timeout_;
};

}  // namespace vyn::devserver
