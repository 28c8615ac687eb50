/*
 * Carries one connection through its requests: a head is read with a header-only parser, judged on
 * its authority, origin, path and token, then routed to a command, the event stream or a page
 * file. A command's body is read by a second parser taken over from the head's, parsed, run on the
 * shared pool, and its reply posted back to the connection's executor. Every reply goes through
 * send, written in steps with a deadline for each; afterwards the connection reads the next head,
 * lingers if the refused request was left unread, or closes. The event stream instead writes
 * queued messages as chunks, one write at a time, with a comment after each quiet spell.
 */
#include "devserver/session.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <nlohmann/json.hpp>

#include "devserver/access_token.h"

namespace vyn::devserver {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using namespace std::chrono_literals;

// With "; charset" the reply is not compressed: on loopback compressing only costs time.
constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kTextType = "text/plain; charset=utf-8";
// Comments keep idle streams open through proxies and show a closed connection early.
constexpr auto kHeartbeat = 15s;
// How long a refused peer's further bytes are dropped before its connection is closed.
constexpr auto kLinger = 2s;

// Replies hold their text through a shared pointer that Outgoing keeps, so the span body of the
// response points into text that lives until the write ends.
std::shared_ptr<const std::string> shared_text(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

// The page has nothing to do inside a frame: a page of another port of this host that framed it
// would share its tab's storage, token included, and could steer clicks onto its buttons.
template <typename Fields>
void forbid_framing(Fields& fields) {
  fields.set("Content-Security-Policy", "frame-ancestors 'none'");
  fields.set("X-Frame-Options", "DENY");
}

// An absent header comes back as none rather than empty text, so the checks it feeds can tell the
// two apart.
template <typename Message>
std::optional<std::string> header(const Message& message, http::field name) {
  const auto found = message.find(name);
  if (found == message.end()) return std::nullopt;
  return std::string(found->value());
}

// Gives -1 for anything but a hex digit, which target_path takes as a malformed escape.
int from_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path of a request target, percent-decoded; none when an escape is malformed.
std::optional<std::string> target_path(std::string_view target) {
  // The query is cut off before decoding, so an escaped "?" stays in the path; for example
  // "/a%20b?x=1" gives "/a b".
  target = target.substr(0, target.find('?'));
  std::string out;
  out.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] != '%') {
      out += target[i];
      continue;
    }
    // Two characters must follow the '%': for "/a%2" (size 4) the escape at 2 has 2 + 2 = 4, not
    // below 4, so the whole target is refused.
    if (i + 2 >= target.size() || from_hex(target[i + 1]) < 0 || from_hex(target[i + 2]) < 0) {
      return std::nullopt;
    }
    out += static_cast<char>(from_hex(target[i + 1]) * 16 + from_hex(target[i + 2]));
    i += 2;
  }
  return out;
}

Refusal unauthorized() {
  return Refusal{401,
                 "Refused: open the address vyn-dev-server printed (it ends in #token=...), "
                 "or send the header Authorization: Bearer TOKEN.\n"};
}

std::string bad_call_text(std::string detail) {
  return startup::envelope_text(std::unexpected(CoreError::make(
      ErrorCode::bad_request,
      "A call must be a JSON object with the command's name (cmd) and its arguments (args).",
      std::move(detail))));
}

// What is wrong with a call, in words; never the call's own text, which may carry a password
// or a credential in a URL.
std::optional<std::string> call_fault(const nlohmann::json& call) {
  // parse was called without exceptions, so text that is not JSON arrives here as a discarded
  // value.
  if (call.is_discarded()) return "The body is not JSON.";
  if (!call.is_object()) return std::string("The body is JSON ") + call.type_name() + ", not an object.";
  if (!call.contains("cmd")) return "The call has no cmd.";
  if (!call["cmd"].is_string()) return std::string("Its cmd is ") + call["cmd"].type_name() + ", not text.";
  // Only the presence of args is checked; any JSON value is handed on to the core.
  if (!call.contains("args")) return "The call has no args.";
  return std::nullopt;
}

}  // namespace

// The heartbeat timer shares the stream's executor, so its handler runs among the connection's
// other handlers.
Session::Session(net::ip::tcp::socket socket, std::shared_ptr<ServerContext> context)
    : stream_(std::move(socket)), context_(std::move(context)), heartbeat_(stream_.get_executor()) {}

Session::~Session() {
  // Covers a stream whose end_events never ran, so the hub holds no subscriber of a gone session.
  if (subscriber_) context_->hub->unsubscribe(subscriber_);
}

void Session::start() {
  net::dispatch(stream_.get_executor(), beast::bind_front_handler(&Session::read_head, shared_from_this()));
}

void Session::read_head() {
  // Checked before each head, so a kept-alive connection ends once the server stops.
  if (context_->stopping) return shut();
  // A parser reads a single message, so each request gets a new one.
  head_.emplace();
  head_->header_limit(static_cast<std::uint32_t>(context_->options.limits.head_bytes));
  // The body is judged after the head, by the parser that reads it.
  head_->body_limit(boost::none);
  stream_.expires_after(context_->options.limits.head_time);
  http::async_read_header(stream_, buffer_, *head_,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_head(ec); });
}

void Session::on_head(beast::error_code ec) {
  if (ec == http::error::header_limit) {
    return refuse(Refusal{431, "Refused: the request head is longer than this server reads.\n"});
  }
  // A peer that left, or whose head ran out of time, gets no reply: nobody would read it.
  if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == beast::error::timeout ||
      ec == net::error::eof || ec == net::error::operation_aborted || ec == net::error::connection_reset) {
    return shut();
  }
  if (ec) return refuse(Refusal{400, "Refused: this is not an HTTP request.\n"});
  judge();
}

void Session::judge() {
  const auto& request = head_->get();
  version_ = request.version();
  keep_alive_ = request.keep_alive();
  head_only_ = request.method() == http::verb::head;
  // Duplicate Host or Origin headers are refused before any value is compared.
  if (auto refusal = check_single_authority(request.count(http::field::host), request.count(http::field::origin))) {
    return refuse(*refusal);
  }
  if (auto refusal = check_origin(context_->port, header(request, http::field::host),
                                  header(request, http::field::origin))) {
    return refuse(*refusal);
  }
  const auto path = target_path(request.target());
  if (!path) return refuse(Refusal{400, "Refused: the address holds a malformed escape.\n"});
  const bool reads = request.method() == http::verb::get || head_only_;
  // Content-Length 0 counts as no body; chunked counts as one whatever its size.
  const bool has_body = head_->chunked() || (head_->content_length() && *head_->content_length() != 0);
  // Only the page's files are public: a command, the event stream, every method but reading
  // and every request with a body need the token, so a route added later is closed until it
  // is opened on purpose, and nobody without the token makes the server read a body.
  const bool needs_token = !reads || *path == "/events" || has_body;
  if (needs_token && !presents_token(header(request, http::field::authorization), context_->options.token)) {
    return refuse(unauthorized(), {{http::field::www_authenticate, "Bearer"}});
  }

  if (request.method() == http::verb::post && *path == "/invoke") {
    // The media type is judged before any byte of the body is read.
    if (auto refusal = check_json_body(header(request, http::field::content_type).value_or(""))) {
      return refuse(*refusal);
    }
    if (beast::iequals(request[http::field::expect], "100-continue")) {
      // The client waits for leave to send its body.
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      stream_.expires_after(context_->options.limits.write_step_time);
      net::async_write(stream_, net::buffer(kContinue),
                       [self = shared_from_this()](beast::error_code ec, std::size_t) {
                         if (ec) return self->shut();
                         self->read_body();
                       });
      return;
    }
    return read_body();
  }
  // A GET of /events that carries a body is not a stream: it falls through to serve_asset, whose
  // reply closes the connection.
  if (request.method() == http::verb::get && *path == "/events" && !has_body) return open_events();
  // Every method but GET, HEAD and POST /invoke ends here with a closing refusal.
  if (!reads) return refuse(Refusal{404, "Not found.\n"});
  serve_asset(*path);
}

void Session::read_body() {
  // The body parser is built from the head parser, taking over its parsed head; bytes already read
  // past the head stay in buffer_ for it.
  body_.emplace(std::move(*head_));
  head_.reset();
  body_->body_limit(context_->options.limits.body_bytes);
  stream_.expires_after(context_->options.limits.body_time);
  http::async_read(stream_, buffer_, *body_,
                   [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_body(ec); });
}

void Session::on_body(beast::error_code ec) {
  if (ec == http::error::body_limit) {
    // With the default limit of 64 << 20 bytes the text says 64 MB.
    return refuse(Refusal{413, "Refused: a call's body may be at most " +
                                   std::to_string(context_->options.limits.body_bytes >> 20) + " MB.\n"});
  }
  if (ec == http::error::partial_message || ec == beast::error::timeout || ec == net::error::eof ||
      ec == net::error::operation_aborted || ec == net::error::connection_reset) {
    return shut();
  }
  if (ec) return refuse(Refusal{400, "Refused: the body is not sent as HTTP sends one.\n"});
  std::string body = std::move(body_->get().body());
  body_.reset();
  // A command may run long on the pool, so the connection has no deadline until send sets one.
  stream_.expires_never();
  run_command(body);
}

void Session::run_command(const std::string& body) {
  nlohmann::json call = nlohmann::json::parse(body, nullptr, false);
  if (auto fault = call_fault(call)) {
    return send(Reply{http::status::bad_request, kJsonType, shared_text(bad_call_text(std::move(*fault))),
                      {{http::field::cache_control, "no-store"}}});
  }
  std::string cmd = call["cmd"].get<std::string>();
  // The task holds the session alive until its reply is sent.
  net::post(context_->commands, [self = shared_from_this(), cmd = std::move(cmd),
                                 args = std::move(call["args"])]() mutable {
    std::string text;
    // A thrown exception becomes an error envelope, so the peer still gets a reply and nothing
    // escapes the pool thread.
    try {
      text = startup::envelope_text(startup::invoke_core_text(*self->context_->slot, cmd, std::move(args)));
    } catch (const std::exception& e) {
      text = startup::envelope_text(
          std::unexpected(CoreError::make(ErrorCode::io, "The command failed unexpectedly.", e.what())));
    }
    // The reply is handed back to the connection's executor; send never runs on a pool thread.
    net::post(self->stream_.get_executor(), [self, text = shared_text(std::move(text))]() mutable {
      // Status is 200 even when the command failed: the envelope carries ok or err.
      self->send(Reply{http::status::ok, kJsonType, std::move(text), {{http::field::cache_control, "no-store"}}});
    });
  });
}

void Session::serve_asset(std::string_view path) {
  // head_ is still set here; a GET that came with a body gets a closing reply, as its body is
  // never read.
  const bool has_body = head_->chunked() || (head_->content_length() && *head_->content_length() != 0);
  auto asset = context_->assets.find(path);
  if (!asset) {
    // A missing index.html means the page was never built, which gets its own hint.
    const bool built = std::filesystem::exists(context_->assets.root() / "index.html");
    return send(Reply{http::status::not_found, kTextType,
                      shared_text(built ? "Not found.\n"
                                        : "The page is not built: run `npm run build` in frontend/, or "
                                          "give its folder with --assets DIR.\n"),
                      {},
                      has_body});
  }
  send(Reply{http::status::ok, std::move(asset->media_type), std::move(asset->body),
             {{http::field::cache_control, "no-cache"}}, has_body});
}

void Session::refuse(const Refusal& refusal, std::vector<std::pair<http::field, std::string>> headers) {
  // Every refusal closes, with lingering, as part of the request may be unread.
  send(Reply{static_cast<http::status>(refusal.status), kTextType, shared_text(refusal.text), std::move(headers),
             true});
}

void Session::send(Reply reply) {
  head_.reset();
  auto& out = outgoing_.emplace();
  // A reply without a body gets empty text, so the span always points into held storage.
  out.body = reply.body ? std::move(reply.body) : shared_text("");
  out.response.version(version_);
  out.response.result(reply.status);
  out.response.set(http::field::content_type, reply.content_type);
  for (auto& [name, value] : reply.headers) out.response.set(name, value);
  forbid_framing(out.response);
  // The length is that of the full body even for HEAD, whose span is empty.
  out.response.content_length(out.body->size());
  // A HEAD request is told the length of what a GET would get.
  out.response.body() = Body::value_type(out.body->data(), head_only_ ? 0 : out.body->size());
  // The connection stays open only if the client asked for it, the reply is not a refusal and the
  // server is not stopping.
  out.response.keep_alive(keep_alive_ && !reply.close && !context_->stopping);
  unread_ = reply.close;
  // The serializer refers to out.response in place, which the optional never moves while it lives.
  out.serializer.emplace(out.response);
  write_step();
}

void Session::write_step() {
  // The deadline is per step, not per reply: a slow reader that keeps taking bytes is not cut off.
  stream_.expires_after(context_->options.limits.write_step_time);
  http::async_write_some(stream_, *outgoing_->serializer,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_written(ec); });
}

void Session::on_written(beast::error_code ec) {
  if (ec) {
    outgoing_.reset();
    return shut();
  }
  if (!outgoing_->serializer->is_done()) return write_step();
  const bool again = outgoing_->response.keep_alive();
  outgoing_.reset();
  // A refused request lingers whatever keep-alive said.
  if (std::exchange(unread_, false)) return linger();
  if (!again) return shut();
  read_head();
}

void Session::linger() {
  beast::error_code ignored;
  // Ending the sending side lets the peer read the whole refusal; leftover request bytes in the
  // buffer are dropped.
  stream_.socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
  buffer_.clear();
  // When kLinger runs out the pending read fails with a timeout and the connection shuts.
  stream_.expires_after(kLinger);
  drop_more();
}

void Session::drop_more() {
  constexpr std::size_t kDropSize = 4096;
  // The read space is prepared but never committed, so the same 4096 bytes are reused and the
  // buffer never grows.
  stream_.async_read_some(buffer_.prepare(kDropSize), [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (ec) return self->shut();
    self->drop_more();
  });
}

void Session::shut() {
  beast::error_code ignored;
  // The connection ends whatever shutdown reports, so its error is ignored.
  stream_.socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
  stream_.close();
}

void Session::open_events() {
  std::weak_ptr<Session> weak = weak_from_this();
  // The hub's callback holds only a weak pointer, so it keeps no session alive, and it posts
  // pump_events to the connection's executor.
  subscriber_ = context_->hub->subscribe([weak, executor = stream_.get_executor()] {
    net::post(executor, [weak] {
      if (auto self = weak.lock()) self->pump_events();
    });
  });
  auto& head = stream_head_.emplace(http::status::ok, version_);
  head.set(http::field::content_type, "text/event-stream");
  head.set(http::field::cache_control, "no-cache");
  head.set("X-Accel-Buffering", "no");
  forbid_framing(head);
  // Chunked, as the stream's length is never known.
  head.chunked(true);
  head.keep_alive(true);
  stream_head_writer_.emplace(head);
  head_.reset();
  // Set while the head is written, so a pump_events arriving meanwhile leaves its messages queued.
  writing_events_ = true;
  stream_.expires_after(context_->options.limits.write_step_time);
  http::async_write_header(stream_, *stream_head_writer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    self->writing_events_ = false;
    self->stream_head_writer_.reset();
    self->stream_head_.reset();
    if (ec) return self->end_events();
    // An idle stream has no deadline; each write sets its own.
    self->stream_.expires_never();
    // The stream reads nothing more: whatever comes, or the end, means the peer is done.
    self->stream_.async_read_some(net::buffer(&self->peer_byte_, 1),
                                  [self](beast::error_code, std::size_t) { self->end_events(); });
    // The first chunk is a comment, which event-stream readers ignore.
    self->write_events(": connected\n\n");
  });
}

void Session::pump_events() {
  // Only one write at a time: the completion of the current write calls pump_events again to pick
  // up what came meanwhile.
  if (writing_events_ || events_ended_ || !subscriber_) return;
  std::string text;
  // take empties the queue; messages "a" and "b" become "data: a\n\ndata: b\n\n".
  for (auto& message : subscriber_->take()) {
    text += "data: ";
    text += message;
    text += "\n\n";
  }
  // Messages taken in the same pass as the close are dropped; the stream ends with the zero-length
  // last chunk.
  if (subscriber_->closed()) {
    // The server is stopping, or the stream fell too far behind: end it properly.
    events_ended_ = true;
    heartbeat_.cancel();
    event_text_.clear();
    stream_.expires_after(context_->options.limits.write_step_time);
    net::async_write(stream_, http::make_chunk_last(),
                     [self = shared_from_this()](beast::error_code, std::size_t) { self->shut(); });
    return;
  }
  if (!text.empty()) write_events(std::move(text));
}

void Session::write_events(std::string text) {
  writing_events_ = true;
  // async_write refers to event_text_, so the text must stay in the member until the write
  // completes.
  event_text_ = std::move(text);
  stream_.expires_after(context_->options.limits.write_step_time);
  net::async_write(stream_, http::make_chunk(net::buffer(event_text_)),
                   [self = shared_from_this()](beast::error_code ec, std::size_t) {
                     self->writing_events_ = false;
                     if (ec) return self->end_events();
                     // Rearming the timer cancels its pending wait, so a heartbeat comes only
                     // after kHeartbeat without any write.
                     self->beat_later();
                     self->pump_events();
                   });
}

void Session::beat_later() {
  heartbeat_.expires_after(kHeartbeat);
  heartbeat_.async_wait([self = shared_from_this()](beast::error_code ec) {
    // A cancelled or rearmed wait reports an error and writes nothing.
    if (ec || self->writing_events_ || self->events_ended_) return;
    self->write_events(": keep-alive\n\n");
  });
}

void Session::end_events() {
  // Both the peer reader and a failed write may end the stream; a second call only shuts.
  if (std::exchange(events_ended_, true)) {
    shut();
    return;
  }
  heartbeat_.cancel();
  if (subscriber_) {
    context_->hub->unsubscribe(subscriber_);
    subscriber_.reset();
  }
  shut();
}

}  // namespace vyn::devserver
