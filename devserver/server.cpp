#include "devserver/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "devserver/session.h"

namespace vyn::devserver {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// How long accepting pauses when the process has no descriptor left: connections that close
// meanwhile give theirs back.
constexpr auto kOutOfDescriptorsPause = 50ms;

std::string reason_of(int error) {
  if (error == EADDRINUSE) return "address in use";
  std::string text = std::strerror(error);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

std::filesystem::path desktop_program_beside(const std::filesystem::path& server_program) {
  if (server_program.empty()) return {};
  return server_program.parent_path().parent_path() / "desktop" / "vyn";
}

DevServer::DevServer(ServerOptions options, std::shared_ptr<startup::CoreSlot> slot,
                     std::shared_ptr<EventHub> hub)
    : acceptor_(net::make_strand(io_)), retry_(acceptor_.get_executor()) {
  auto assets = options.assets;
  context_ = std::shared_ptr<ServerContext>(new ServerContext{
      std::move(options), 0, std::move(slot), std::move(hub), AssetFolder(std::move(assets)), commands_});
}

DevServer::~DevServer() {
  stop();
  io_.stop();
  // Commands under way finish first: their replies go to sessions of the loop.
  commands_.join();
}

std::expected<int, std::string> DevServer::bind() {
  // Made here rather than by the library so that git and the programs the core starts never
  // inherit it, and without SO_REUSEPORT: a second server on the same port must fail, not
  // share the port's connections with the first.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(reason_of(errno));
  // Lets a restarted server take its port while the last run's connections linger in
  // TIME_WAIT; never a port another socket listens on.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(context_->options.port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A burst of connections (a browser opening several, or anyone on the machine opening many)
  // waits in the kernel's queue rather than retrying its handshake a second later.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(reason_of(error));
  }
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(reason_of(error));
  }
  boost::system::error_code ec;
  acceptor_.assign(tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return std::unexpected(ec.message());
  }
  context_->port = ntohs(address.sin_port);
  return context_->port;
}

void DevServer::run() {
  accept();
  std::vector<std::thread> more;
  for (std::size_t i = 1; i < kIoThreads; ++i) more.emplace_back([this] { io_.run(); });
  io_.run();
  for (auto& thread : more) thread.join();
}

void DevServer::stop() {
  if (stop_requested_.exchange(true)) return;
  context_->stopping = true;
  context_->hub->close_all();
  net::post(acceptor_.get_executor(), [this] {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    retry_.expires_after(kStopGrace);
    retry_.async_wait([this](boost::system::error_code) { io_.stop(); });
  });
}

void DevServer::accept() {
  acceptor_.async_wait(tcp::acceptor::wait_read, [this](boost::system::error_code ec) {
    if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
    if (take_waiting()) return accept();
    retry_.expires_after(kOutOfDescriptorsPause);
    retry_.async_wait([this](boost::system::error_code wait_error) {
      if (!wait_error && acceptor_.is_open()) accept();
    });
  });
}

bool DevServer::take_waiting() {
  for (;;) {
    const int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return !(errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM);
    }
    tcp::socket socket(net::make_strand(io_));
    boost::system::error_code ec;
    socket.assign(tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      continue;
    }
    // A reply goes out in a write or two; none of them should wait for an acknowledgement.
    socket.set_option(tcp::no_delay(true), ec);
    std::make_shared<Session>(std::move(socket), context_)->start();
  }
}

}  // namespace vyn::devserver
