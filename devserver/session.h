// One connection of the development server, from its first request head to its close. Lives
// on its own strand of the I/O loop and never blocks it: reads and writes are asynchronous, each
// with a deadline, and a command goes to the server's pool, its reply coming back to the strand.
// Requests on one connection are served in turn: the next head is read only once the reply
// before it is written, so a peer that never reads holds one reply and nothing else.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/string_body.hpp>

#include "core/startup/core_slot.h"
#include "devserver/assets.h"
#include "devserver/event_hub.h"
#include "devserver/request_guard.h"
#include "devserver/server.h"

namespace vyn::devserver {

// What every connection shares; the server keeps it, and the sessions while they live.
struct ServerContext {
  ServerOptions options;
  int port = 0;  // set once bound, before the first connection
  std::shared_ptr<startup::CoreSlot> slot;
  std::shared_ptr<EventHub> hub;
  AssetFolder assets;
  boost::asio::thread_pool& commands;
  std::atomic<bool> stopping{false};
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(boost::asio::ip::tcp::socket socket, std::shared_ptr<ServerContext> context);
  ~Session();
  void start();

 private:
  using Body = boost::beast::http::span_body<const char>;
  using Response = boost::beast::http::response<Body>;

  struct Reply {
    boost::beast::http::status status = boost::beast::http::status::ok;
    std::string content_type;
    std::shared_ptr<const std::string> body;
    std::vector<std::pair<boost::beast::http::field, std::string>> headers{};
    // The connection ends after it: what followed the head was not read.
    bool close = false;
  };

  // A reply being written; the serializer reads the response in place.
  struct Outgoing {
    std::shared_ptr<const std::string> body;
    Response response;
    std::optional<boost::beast::http::response_serializer<Body>> serializer;
  };

  void read_head();
  void on_head(boost::beast::error_code ec);
  // Everything decided from the head alone: refusals, and where the request goes.
  void judge();
  void read_body();
  void on_body(boost::beast::error_code ec);
  void run_command(const std::string& body);
  void serve_asset(std::string_view path);

  void send(Reply reply);
  void refuse(const Refusal& refusal, std::vector<std::pair<boost::beast::http::field, std::string>> headers = {});
  void write_step();
  void on_written(boost::beast::error_code ec);
  // Ends the connection at once.
  void shut();
  // Ends a connection whose request was refused with part of it unread: the reply is followed by
  // the end of sending, and what the peer still sends is read and dropped for a moment, so that
  // a peer busy sending a body gets the refusal rather than a reset that would discard it.
  void linger();
  void drop_more();

  // The event stream: its head, then the queue's messages as they come, a comment when idle.
  void open_events();
  void pump_events();
  void write_events(std::string text);
  void beat_later();
  void end_events();

  boost::beast::tcp_stream stream_;
  std::shared_ptr<ServerContext> context_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> head_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> body_;
  std::optional<Outgoing> outgoing_;
  // Of the request being served.
  unsigned version_ = 11;
  bool unread_ = false;  // the reply refuses it with part of it unread
  bool keep_alive_ = false;
  bool head_only_ = false;

  std::shared_ptr<Subscriber> subscriber_;
  std::optional<boost::beast::http::response<boost::beast::http::empty_body>> stream_head_;
  std::optional<boost::beast::http::response_serializer<boost::beast::http::empty_body>> stream_head_writer_;
  std::string event_text_;  // being written
  bool writing_events_ = false;
  bool events_ended_ = false;
  boost::asio::steady_timer heartbeat_;
  char peer_byte_ = 0;
};

}  // namespace vyn::devserver
