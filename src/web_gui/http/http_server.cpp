/*
 * Runs a single-threaded HTTP and WebSocket server on Boost.Beast whose completion handlers all
 * run inside Poll or Close on the caller's thread. Server::Impl owns the io_context, the acceptor
 * and the list of Session objects. Each accepted socket becomes a Session that reads one request
 * and hands it to the handler as kHttpRequest. The Session then writes whatever Reply, ServeDir or
 * Upgrade set, with a 404 when nothing was set, or it switches to WebSocket. WebSocket messages
 * reach the handler as kWebsocketMessage, and SendText queues outgoing text that is written one
 * message at a time. Finish reports kClose once, and Close tears everything down.
 */
#include "web_gui/http/http_server.h"

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cctype>
#include <deque>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "web_gui/http/static_path.h"

namespace Zelvar2 {
namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// SendText ends a connection whose outbox already holds this many unsent messages.
constexpr std::size_t kMaxQueuedMessages = 64;

// The cast to unsigned char keeps std::tolower defined for bytes above 127. Header names are
// stored through this, so a lookup of "host" matches "Host" or "HOST".
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// One pair of brackets is stripped, so "[::1]" parses as an IPv6 literal. The result is true only
// when make_address accepts the text.
bool IsIpLiteral(const std::string& host) {
  std::string h = host;
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  boost::system::error_code ec;
  asio::ip::make_address(h, ec);
  return !ec;
}

}  // namespace

struct Session;

struct Server::Impl {
  Handler handler;
  asio::io_context ioc;
  // The guard keeps the io_context from stopping when no operation is pending. Close resets it
  // before its final poll.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
  std::optional<tcp::acceptor> acceptor;
  Options options;
  std::string host;
  uint16_t port = 0;
  // Set in Listen from the bound endpoint and read by IsOwnAuthority.
  bool loopback = true;
  bool any_address = false;
  // Set only by Close. Every completion handler tests it and stops, and Finish then skips both the
  // close event and the list removal.
  bool closing = false;
  uint64_t next_id = 1;
  // These are the owning references. Each pending operation also holds one through
  // shared_from_this, so a Session lives until both let go.
  std::list<std::shared_ptr<Session>> sessions;

  void DoAccept();
  void Remove(Session* session) {
    sessions.remove_if([session](const std::shared_ptr<Session>& s) { return s.get() == session; });
  }
};

struct Session : Connection, std::enable_shared_from_this<Session> {
  // Records what the handler chose for the current request. It is reset to kNone before each
  // handler call.
  enum class Answer { kNone, kResponse, kUpgrade };

  Session(Server::Impl* owner, tcp::socket socket) : server(owner), stream(std::move(socket)) {}

  Server::Impl* server;
  beast::tcp_stream stream;
  std::unique_ptr<websocket::stream<beast::tcp_stream>> ws;
  beast::flat_buffer buffer;
  // Re-emplaced for every request, because a Beast parser handles only one message.
  std::optional<bhttp::request_parser<bhttp::string_body>> parser;
  bhttp::request<bhttp::string_body> request;
  bhttp::response<bhttp::string_body> response;
  bool head_only = false;
  Answer answer = Answer::kNone;
  bool ws_ready = false;
  // Beast allows one async_write at a time. This flag holds the outbox while a write is in flight.
  bool writing = false;
  bool closed = false;
  // The front is the message being written. It is popped only after its write completes, so the
  // buffer stays alive for the whole write.
  std::deque<std::string> outbox;

  void DoRead() {
    parser.emplace();
    parser->header_limit(static_cast<std::uint32_t>(server->options.max_request_bytes));
    parser->body_limit(server->options.max_request_bytes);
    // When this deadline passes, the read fails with an error and the connection goes through
    // Finish.
    stream.expires_after(server->options.idle_timeout);
    bhttp::async_read(stream, buffer, *parser,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    if (ec || server->closing) return Finish();
    request = parser->release();
    Request r;
    r.method = std::string(request.method_string());
    r.target = std::string(request.target());
    // The path is cut at the first "?" or "#", so "/a/b?x=1" gives "/a/b".
    r.path = r.target.substr(0, r.target.find_first_of("?#"));
    // A header that appears twice keeps its last value.
    for (const auto& field : request) r.headers[Lower(std::string(field.name_string()))] = std::string(field.value());
    answer = Answer::kNone;
    head_only = false;
    server->handler(*this, Event::kHttpRequest, &r, nullptr);
    // If the handler ended the connection, or the server is closing, nothing is written.
    if (closed || server->closing) return;
    if (answer == Answer::kUpgrade) return StartWebsocket();
    if (answer == Answer::kNone) SetResponse(404, "text/plain; charset=utf-8", "Not Found");
    // After the write, a response without keep-alive ends the connection; otherwise the next
    // request is read.
    response.keep_alive(request.keep_alive());
    stream.expires_after(server->options.idle_timeout);
    bhttp::async_write(stream, response, [self = shared_from_this()](beast::error_code wec, std::size_t) {
      if (wec || self->server->closing || !self->response.keep_alive()) return self->Finish();
      self->DoRead();
    });
  }

  // Replaces any earlier response. For a HEAD request the body is left out, but Content-Length
  // still gives the full size: a 1200-byte file answers with an empty body and Content-Length
  // 1200.
  void SetResponse(int status, const std::string& content_type, std::string body, bool head = false) {
    response = {};
    response.version(request.version());
    response.result(static_cast<unsigned>(status));
    response.set(bhttp::field::server, "zelvar2");
    response.set(bhttp::field::content_type, content_type);
    response.set(bhttp::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    const std::size_t size = body.size();
    if (!head) response.body() = std::move(body);
    response.content_length(size);
    answer = Answer::kResponse;
  }

  void StartWebsocket() {
    // The tcp_stream deadline is turned off because the websocket timeouts below take over once
    // the stream is moved.
    stream.expires_never();
    ws = std::make_unique<websocket::stream<beast::tcp_stream>>(std::move(stream));
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = std::chrono::seconds(10);
    timeout.idle_timeout = server->options.idle_timeout;
    timeout.keep_alive_pings = true;
    ws->set_option(timeout);
    ws->read_message_max(server->options.max_message_bytes);
    ws->auto_fragment(false);  // one frame per message
    ws->async_accept(request, [self = shared_from_this()](beast::error_code ec) {
      if (ec || self->server->closing) return self->Finish();
      self->ws_ready = true;
      // Empties the shared buffer before websocket reads reuse it.
      self->buffer.consume(self->buffer.size());
      // Flushes text that SendText queued before the handshake finished. Upgrade sets is_websocket
      // first, so SendText accepts text from that point.
      self->DoWrite();
      self->DoWsRead();
    });
  }

  void DoWsRead() {
    ws->async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec || self->server->closing) return self->Finish();
      const std::string message = beast::buffers_to_string(self->buffer.data());
      self->buffer.consume(self->buffer.size());
      self->server->handler(*self, Event::kWebsocketMessage, nullptr, &message);
      // Reading stops once Finish has run, for example when the handler closed the connection.
      if (!self->closed) self->DoWsRead();
    });
  }

  void DoWrite() {
    if (!ws_ready || writing || outbox.empty() || closed) return;
    writing = true;
    // Every queued message goes out as a text frame.
    ws->text(true);
    ws->async_write(asio::buffer(outbox.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->writing = false;
      if (ec || self->server->closing) return self->Finish();
      self->outbox.pop_front();
      self->DoWrite();
    });
  }

  // Ends the connection once: the close event, then the socket and the list entry go.
  void Finish() {
    // Makes Finish idempotent: error handlers of the read and the write may both arrive here.
    if (closed) return;
    closed = true;
    // Remove may drop the list's reference while this call still runs, so a local reference keeps
    // the Session alive to the end.
    auto keep = shared_from_this();
    if (!server->closing) server->handler(*this, Event::kClose, nullptr, nullptr);
    beast::error_code ec;
    if (ws) {
      // Closing the lowest socket cancels pending operations. Their handlers then run with an
      // error and return at the closed check.
      beast::get_lowest_layer(*ws).socket().shutdown(tcp::socket::shutdown_both, ec);
      beast::get_lowest_layer(*ws).socket().close(ec);
    } else {
      stream.socket().shutdown(tcp::socket::shutdown_both, ec);
      stream.socket().close(ec);
    }
    if (!server->closing) server->Remove(this);
  }
};

// Over the max_connections limit a socket is closed at once and never becomes a Session. The
// accept is re-armed while the acceptor is open, and a completion after Close returns without
// re-arming.
void Server::Impl::DoAccept() {
  acceptor->async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (closing) return;
    if (!ec) {
      if (sessions.size() >= options.max_connections) {
        beast::error_code ignored;
        socket.close(ignored);
      } else {
        auto session = std::make_shared<Session>(this, std::move(socket));
        session->id = next_id++;
        sessions.push_back(session);
        session->DoRead();
      }
    }
    if (acceptor && acceptor->is_open()) DoAccept();
  });
}

Server::Server(Handler handler) : impl_(std::make_unique<Impl>()) { impl_->handler = std::move(handler); }

Server::~Server() { Close(); }

// Brackets around an IPv6 host are stripped. An address literal is used as is, and a name uses the
// first resolver result. Any failure to resolve, open, bind or listen throws std::runtime_error
// naming host:port.
void Server::Listen(const Options& options) {
  impl_->options = options;
  const std::string where = options.host + ":" + std::to_string(options.port);
  beast::error_code ec;
  tcp::endpoint endpoint;
  std::string host = options.host;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const auto address = asio::ip::make_address(host, ec);
  if (!ec) {
    endpoint = tcp::endpoint(address, options.port);
  } else {
    tcp::resolver resolver(impl_->ioc);
    auto results = resolver.resolve(host, std::to_string(options.port), ec);
    if (ec || results.empty()) {
      throw std::runtime_error("GUI 服务无法监听 " + where + ": 无法解析主机名 (" + ec.message() + ").");
    }
    endpoint = results.begin()->endpoint();
  }
  tcp::acceptor acceptor(impl_->ioc);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) throw std::runtime_error("GUI 服务无法监听 " + where + ": " + ec.message() + ".");
  impl_->host = options.host;
  // Read back from the socket, so port 0 in the options reports the port the system picked.
  impl_->port = acceptor.local_endpoint().port();
  impl_->loopback = endpoint.address().is_loopback();
  impl_->any_address = endpoint.address().is_unspecified();
  impl_->acceptor.emplace(std::move(acceptor));
  impl_->guard.emplace(impl_->ioc.get_executor());
  impl_->DoAccept();
}

uint16_t Server::port() const { return impl_->port; }
const std::string& Server::host() const { return impl_->host; }

// Does nothing before Listen or after Close. Otherwise it runs ready handlers on the calling
// thread for at most `timeout`.
void Server::Poll(std::chrono::milliseconds timeout) {
  if (impl_->closing || !impl_->acceptor) return;
  if (impl_->ioc.stopped()) impl_->ioc.restart();
  impl_->ioc.run_for(timeout);
}

// The pointers are owned by the session list; a later Poll or Close may free them.
std::vector<Connection*> Server::Connections() const {
  std::vector<Connection*> out;
  out.reserve(impl_->sessions.size());
  for (const auto& s : impl_->sessions) out.push_back(s.get());
  return out;
}

// The authority must end in ":" plus the bound port and have something before it. With port 9001,
// "LocalHost:9001" passes when bound to loopback or to every address, "localhost:9002" and
// "localhost" fail, and a match with the configured host is case-insensitive.
bool Server::IsOwnAuthority(const std::string& authority) const {
  const std::string suffix = ":" + std::to_string(impl_->port);
  if (authority.size() <= suffix.size() || authority.compare(authority.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  const std::string host = Lower(authority.substr(0, authority.size() - suffix.size()));
  if (host == Lower(impl_->host)) return true;
  if (impl_->loopback || impl_->any_address) {
    if (host == "localhost" || host == "127.0.0.1" || host == "[::1]") return true;
  }
  // Bound to every interface: any address literal of this machine; never a DNS name, which
  // a foreign page could point at us.
  return impl_->any_address && IsIpLiteral(host);
}

bool Server::Upgrade(Connection& conn, const Request& request) {
  auto& session = static_cast<Session&>(conn);
  auto header = [&request](const char* name) -> const std::string* {
    auto it = request.headers.find(name);
    return it == request.headers.end() ? nullptr : &it->second;
  };
  const std::string* host = header("host");
  const std::string* origin = header("origin");
  bool allowed = host != nullptr && IsOwnAuthority(*host);
  if (allowed && origin != nullptr) {
    const std::string scheme = "http://";
    allowed = origin->compare(0, scheme.size(), scheme) == 0 && IsOwnAuthority(origin->substr(scheme.size()));
  }
  if (!allowed) {
    Reply(conn, 403, "text/plain; charset=utf-8", "Forbidden");
    return false;
  }
  if (!websocket::is_upgrade(session.request)) {
    Reply(conn, 400, "text/plain; charset=utf-8", "Bad Request");
    return false;
  }
  session.answer = Session::Answer::kUpgrade;
  session.is_websocket = true;
  return true;
}

void Server::Reply(Connection& conn, int status, const std::string& content_type, std::string body) {
  static_cast<Session&>(conn).SetResponse(status, content_type, std::move(body));
}

// Only GET and HEAD are served; other methods get a 405 with an Allow header. A path refused by
// ResolveStaticPath gives 400, and one not found or not openable gives 404. A found file is read
// whole into memory.
void Server::ServeDir(Connection& conn, const Request& request, const std::string& root) {
  auto& session = static_cast<Session&>(conn);
  if (request.method != "GET" && request.method != "HEAD") {
    session.SetResponse(405, "text/plain; charset=utf-8", "Method Not Allowed");
    session.response.set(bhttp::field::allow, "GET, HEAD");
    return;
  }
  const StaticPath found = ResolveStaticPath(root, request.target);
  if (found.status == StaticPathStatus::kRefused) {
    session.SetResponse(400, "text/plain; charset=utf-8", "Bad Request");
    return;
  }
  std::ifstream in(found.file, std::ios::binary);
  if (found.status != StaticPathStatus::kOk || !in) {
    session.SetResponse(404, "text/plain; charset=utf-8", "Not Found");
    return;
  }
  std::ostringstream body;
  body << in.rdbuf();
  session.SetResponse(200, ContentTypeOf(found.file), body.str(), request.method == "HEAD");
}

// Returns false for a plain HTTP connection, a closed one, or a server that is closing. True means
// the text was queued, not that it was sent.
bool Server::SendText(Connection& conn, std::string text) {
  auto& session = static_cast<Session&>(conn);
  if (!session.is_websocket || session.closed || impl_->closing) return false;
  if (session.outbox.size() >= kMaxQueuedMessages) {
    // A client that stopped reading: drop it rather than queue without end.
    session.Finish();
    return false;
  }
  session.outbox.push_back(std::move(text));
  session.DoWrite();
  return true;
}

// The order matters. The acceptor closes and every session is finished without close events.
// Releasing the guard and polling then lets the cancelled handlers run and drop their references.
// Clearing the list frees the sessions, and stop ends the io_context.
void Server::Close() {
  if (impl_->closing) return;
  impl_->closing = true;
  beast::error_code ec;
  if (impl_->acceptor) impl_->acceptor->close(ec);
  for (const auto& session : impl_->sessions) session->Finish();
  impl_->guard.reset();
  // Let the cancelled operations complete so their handlers release the sessions.
  impl_->ioc.restart();
  impl_->ioc.poll();
  impl_->sessions.clear();
  impl_->ioc.stop();
}

}  // namespace http
}  // namespace Zelvar2
