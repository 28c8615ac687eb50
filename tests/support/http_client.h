// A small blocking HTTP/1.1 client for driving the development server from tests and
// benchmarks: one connection per request, reads that give up after a set time, the reply parsed
// by Boost.Beast's parser. Also raw connections for requests no client library would send.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

namespace vyn::testing {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// A loopback connection to `port` whose reads give up after `read_limit`; -1 when it fails.
inline int connect_loopback(int port, std::chrono::seconds read_limit = std::chrono::seconds(30)) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  timeval limit{static_cast<time_t>(read_limit.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

inline bool send_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

struct HttpReply {
  int status = 0;
  std::string body;
  // Every header, in order, as sent.
  HttpHeaders headers;

  // The first value of `name` (any case); empty when absent.
  std::string header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          })) {
        return value;
      }
    }
    return {};
  }
  bool has_header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          })) {
        return true;
      }
    }
    return false;
  }
};

// Reads one reply from `fd`: whole, or only its head with `head_only` (a stream). `on_body`,
// when given, gets the body's bytes as they come and returns whether to go on.
inline std::optional<HttpReply> read_http_reply(
    int fd, bool head_only = false, const std::function<bool(std::string_view)>& on_body = {}) {
  namespace http = boost::beast::http;
  http::response_parser<http::string_body> parser;
  parser.body_limit(boost::none);
  parser.eager(true);
  std::string pending;
  char buffer[16 * 1024];
  std::size_t delivered = 0;
  for (;;) {
    boost::beast::error_code ec;
    while (!pending.empty() && !parser.is_done()) {
      const std::size_t used = parser.put(boost::asio::buffer(pending), ec);
      pending.erase(0, used);
      if (ec == http::error::need_more) {
        ec = {};
        break;
      }
      if (ec) return std::nullopt;
      if (used == 0) break;
    }
    if (on_body && parser.is_header_done()) {
      const std::string& body = parser.get().body();
      if (body.size() > delivered) {
        const bool more = on_body(std::string_view(body).substr(delivered));
        delivered = body.size();
        if (!more) break;
      }
    }
    if (parser.is_done() || (head_only && parser.is_header_done())) break;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) {
      if (got == 0 && parser.is_header_done()) {
        parser.put_eof(ec);
        if (!ec) break;
      }
      return std::nullopt;
    }
    pending.append(buffer, static_cast<std::size_t>(got));
  }
  if (!parser.is_header_done()) return std::nullopt;
  HttpReply reply;
  reply.status = static_cast<int>(parser.get().result_int());
  for (const auto& field : parser.get()) reply.headers.emplace_back(field.name_string(), field.value());
  reply.body = std::move(parser.get().body());
  return reply;
}

// The development server as a client sees it: each request on a connection of its own.
class HttpClient {
 public:
  // `token`, when not empty, goes with every request as a bearer token.
  explicit HttpClient(int port, std::string token = {}) : port_(port), token_(std::move(token)) {}

  void set_read_timeout(std::chrono::seconds limit) { read_limit_ = limit; }

  // The request's text: Host 127.0.0.1:port unless `headers` name one, the token, the body.
  std::string request_text(std::string_view method, std::string_view target, const HttpHeaders& headers,
                           std::string_view body = {}, std::string_view content_type = {}) const {
    std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
    bool host = false;
    for (const auto& [name, value] : headers) {
      host = host || name == "Host";
      text += name + ": " + value + "\r\n";
    }
    if (!host) text += "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    if (!token_.empty()) text += "Authorization: Bearer " + token_ + "\r\n";
    if (!content_type.empty()) text += "Content-Type: " + std::string(content_type) + "\r\n";
    if (method == "POST" || !body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "Connection: close\r\n\r\n";
    text += body;
    return text;
  }

  std::optional<HttpReply> exchange(const std::string& text, bool head_only = false,
                                    const std::function<bool(std::string_view)>& on_body = {}) const {
    const int fd = connect_loopback(port_, read_limit_);
    if (fd < 0) return std::nullopt;
    std::optional<HttpReply> reply;
    if (send_all(fd, text)) reply = read_http_reply(fd, head_only, on_body);
    ::close(fd);
    return reply;
  }

  std::optional<HttpReply> get(std::string_view target, const HttpHeaders& headers = {}) const {
    return exchange(request_text("GET", target, headers));
  }
  std::optional<HttpReply> post(std::string_view target, std::string_view body, std::string_view content_type,
                                const HttpHeaders& headers = {}) const {
    return exchange(request_text("POST", target, headers, body, content_type));
  }
  // The head of a reply that may be a stream, which is left at once.
  std::optional<HttpReply> get_head(std::string_view target, const HttpHeaders& headers = {}) const {
    return exchange(request_text("GET", target, headers), true);
  }
  // GET `target`, giving the body's bytes to `on_body` as they come until it returns false.
  std::optional<HttpReply> stream(std::string_view target, const std::function<bool(std::string_view)>& on_body) const {
    return exchange(request_text("GET", target, {}), false, on_body);
  }

 private:
  int port_;
  std::string token_;
  std::chrono::seconds read_limit_{30};
};

}  // namespace vyn::testing
