#include "ostrel/websocket_client.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include <openssl/ssl.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace ostrel {

// Fills `out` from a `wss` address: host, port (default "443") and target (default "/"). It
// returns false for any other scheme and for malformed addresses, and `out` may already be partly
// written when it returns false.
bool ParseWebsocketUrl(const std::string& url, WebsocketUrl* out) {
  static const std::string kScheme = "wss://";
  // `<=` refuses the bare scheme: at least one character must follow it.
  if (url.size() <= kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  }
  // A space, any control byte or DEL anywhere refuses the whole address, so none can reach the
  // host, the target or the request line.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  const std::string rest = url.substr(kScheme.size());
  const size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  out->target = slash == std::string::npos ? "/" : rest.substr(slash);
  // User info (`@`) is refused. A `?` before any slash is refused too, since it would otherwise
  // become part of the host or port.
  if (authority.find('@') != std::string::npos || authority.find('?') != std::string::npos) return false;
  std::string port;
  // A bracketed IPv6 literal: the host is the text between the brackets, and anything after `]`
  // must be `:` and a port.
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    out->host = authority.substr(1, close - 1);
    const std::string after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return false;
      port = after.substr(1);
    }
  } else {
    // The first colon splits host from port. An unbracketed text with more colons, such as
    // "a:b:c", leaves "b:c" as the port, which fails the digit check below.
    const size_t colon = authority.find(':');
    out->host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
  }
  if (out->host.empty()) return false;
  if (port.empty()) {
    out->port = "443";
    // No port text and no colon means 443; a trailing colon with nothing after it is refused.
    // `authority` is not empty here because the host is not.
    return authority.back() != ':';
  }
  // At most five digits, all digits, then the numeric range 1 to 65535: "0" and "65536" are
  // refused.
  if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return false;
  }
  const int number = std::atoi(port.c_str());
  if (number <= 0 || number > 65535) return false;
  out->port = port;
  return true;
}

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using Headers = std::vector<std::pair<std::string, std::string>>;

class Client;

// One connection attempt and, once open, the session. All steps run on the io thread; only
// Send may come from another thread (it posts).
class Session : public WebsocketSession, public std::enable_shared_from_this<Session> {
 public:
  // `client_` is weak, so a pending session never keeps its `Client` alive; `ws_` layers WebSocket
  // over TLS over a timed TCP stream.
  Session(net::io_context& io, ssl::context& ctx, std::weak_ptr<Client> client)
      : resolver_(io), ws_(io, ctx), client_(std::move(client)) {}

  // May be called from any thread. True only means the text was posted, not sent: `Queue` still
  // drops it if the session closes before the post runs. The text is copied into the posted
  // handler.
  bool Send(const std::string& text) override {
    if (closed_.load()) return false;
    net::post(ws_.get_executor(), [self = shared_from_this(), text]() mutable { self->Queue(std::move(text)); });
    return true;
  }

  void Start(const WebsocketUrl& url, const Headers& headers, const WebsocketOptions& options);
  void MarkClosed() { closed_.store(true); }
  void Abort();

 private:
  // Runs on the io thread. A write starts only when the queue was empty, so at most one
  // `async_write` is ever in flight; later texts are chained from the completion handler.
  void Queue(std::string text) {
    if (closed_.load()) return;
    outbox_.push_back(std::move(text));
    if (outbox_.size() == 1) WriteNext();
  }
  void WriteNext() {
    // Every outgoing frame is sent as a text frame.
    ws_.text(true);
    // The buffer points into the front string. `std::deque::push_back` keeps references to
    // existing elements valid, so queueing more texts during the write leaves it intact.
    ws_.async_write(net::buffer(outbox_.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->Finish(ec.message());
      // The text is popped only after its write completes, which keeps the front element stable
      // for the whole write.
      self->outbox_.pop_front();
      if (!self->outbox_.empty()) self->WriteNext();
    });
  }
  void ReadNext() {
    // One read in flight at a time. Each complete message is copied out, the buffer is emptied,
    // the message is delivered, and the next read starts. Any read error, including a close from
    // the peer, ends the session through `Finish`.
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->Finish(ec.message());
      std::string text = beast::buffers_to_string(self->buffer_.data());
      self->buffer_.consume(self->buffer_.size());
      self->Deliver(text);
      self->ReadNext();
    });
  }
  void Deliver(const std::string& text);
  void Opened();
  // The end of an attempt or of an open session (reported once).
  void Finish(const std::string& reason);

  tcp::resolver resolver_;
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws_;
  beast::flat_buffer buffer_;
  std::deque<std::string> outbox_;
  std::weak_ptr<Client> client_;
  // Atomic because `Send` reads it from other threads; `open_` and `finished_` are touched only on
  // the io thread.
  std::atomic<bool> closed_{false};
  // Set once the WebSocket handshake succeeds; `Finish` passes it to `Ended` to tell an open
  // session from a failed attempt.
  bool open_ = false;
  // Makes `Finish` report once, and makes stale completion handlers of `Start` stop after an
  // `Abort`.
  bool finished_ = false;
};

class Client : public WebsocketClient, public std::enable_shared_from_this<Client> {
 public:
  // The first reconnect waits `reconnect_min_ms`.
  Client(net::io_context* io, const structlog::Logger& logger, const WebsocketOptions& options)
      : io_(io), logger_(logger), options_(options), ctx_(ssl::context::tls_client), timer_(*io) {
    backoff_ms_ = options_.reconnect_min_ms;
  }

  // Setters return this client for chaining, which needs the client to be held by a `shared_ptr`,
  // as `Create` does. The headers are sent with every handshake attempt.
  std::shared_ptr<WebsocketClient> AddHeader(const std::string& name, const std::string& value) override {
    headers_.emplace_back(name, value);
    return shared_from_this();
  }
  std::shared_ptr<WebsocketClient> OnOpen(SessionHandler handler) override {
    on_open_ = std::move(handler);
    return shared_from_this();
  }
  std::shared_ptr<WebsocketClient> OnClose(SessionHandler handler) override {
    on_close_ = std::move(handler);
    return shared_from_this();
  }
  std::shared_ptr<WebsocketClient> OnMessage(MessageHandler handler) override {
    on_message_ = std::move(handler);
    return shared_from_this();
  }
  std::shared_ptr<WebsocketClient> OnError(ErrorHandler handler) override {
    on_error_ = std::move(handler);
    return shared_from_this();
  }
  // Empty while connecting, between attempts and after `Close`.
  std::weak_ptr<WebsocketSession> GetSession() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return session_;
  }

  // Returns false only for an address that does not parse. It then restricts TLS to version 1.2 or
  // later, requires peer verification, and loads trusted certificates: the options' CA file, else
  // the file named by the environment variable, else the system default paths.
  bool Connect(const std::string& url) override {
    if (!ParseWebsocketUrl(url, &url_)) {
      Log(structlog::LogLevel::Error, "websocket address refused: wss:// only");
      return false;
    }
    ctx_.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                     ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    ctx_.set_verify_mode(ssl::verify_peer);
    std::string ca_file = options_.ca_file;
    if (ca_file.empty()) {
      const char* env = std::getenv("ZELVAR2_CA_FILE");
      if (env != nullptr) ca_file = env;
    }
    beast::error_code ec;
    if (ca_file.empty()) {
      ctx_.set_default_verify_paths(ec);
    } else {
      ctx_.load_verify_file(ca_file, ec);
    }
    // A load failure does not fail `Connect`: it is kept, and `StartAttempt` reports it through
    // `on_error_` without connecting or scheduling a retry.
    if (ec) ctx_error_ = "cannot load the trusted certificates " + (ca_file.empty() ? "" : ca_file + " ") + ec.message();
    // The first attempt always starts on the io thread, like every later one.
    net::post(*io_, [self = shared_from_this()] { self->StartAttempt(); });
    return true;
  }

  // `stopped_` is set first, so every event after this is ignored and no handler or reconnect
  // follows. `session_` is taken under the lock, so `GetSession` is empty at once. The timer, the
  // attempt and `Abort` are io-thread only, which is why that part is posted.
  void Close() override {
    stopped_.store(true);
    std::shared_ptr<Session> open;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open.swap(session_);
    }
    if (open) open->MarkClosed();  // refuses texts from now on
    net::post(*io_, [self = shared_from_this(), open] {
      self->timer_.cancel();
      if (self->attempt_) self->attempt_->Abort();
      if (open) open->Abort();
    });
  }

  // Events of the sessions (io thread).
  void Opened(const std::shared_ptr<Session>& session) {
    // A session that completes its handshake after `Close` is aborted instead of published.
    if (stopped_.load()) return session->Abort();
    attempt_.reset();
    // A successful open resets the backoff, so the next failure waits the minimum again.
    backoff_ms_ = options_.reconnect_min_ms;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      session_ = session;
    }
    Log(structlog::LogLevel::Info, "websocket open");
    // The handler runs without the mutex held.
    if (on_open_) on_open_(session);
  }
  void Message(const std::shared_ptr<Session>& session, const std::string& text) {
    if (stopped_.load()) return;
    if (on_message_) on_message_(session, text);
  }
  // The pointer comparisons keep an older session's end from clearing a newer session's slot.
  // After a stop, nothing is logged, no handler runs and no reconnect is scheduled.
  void Ended(const std::shared_ptr<Session>& session, bool was_open, const std::string& reason) {
    if (was_open) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (session_ == session) session_.reset();
    } else if (attempt_ == session) {
      attempt_.reset();
    }
    if (stopped_.load()) return;
    Log(structlog::LogLevel::Warning, was_open ? "websocket closed" : "websocket connection failed", reason);
    if (was_open) {
      if (on_close_) on_close_(session);
    } else if (on_error_) {
      on_error_(reason);
    }
    ScheduleReconnect();
  }

 private:
  // With a certificate load error no `Session` is made and no retry follows, so that error is
  // reported once per `Connect`.
  void StartAttempt() {
    if (stopped_.load()) return;
    if (!ctx_error_.empty()) {
      Log(structlog::LogLevel::Error, "websocket connection failed", ctx_error_);
      if (on_error_) on_error_(ctx_error_);
      return;
    }
    attempt_ = std::make_shared<Session>(*io_, ctx_, weak_from_this());
    attempt_->Start(url_, headers_, options_);
  }
  // A non-positive `reconnect_min_ms` turns reconnecting off. With min 500 and max 4000 the waits
  // run 500, 1000, 2000, 4000, 4000; the cap is never below the minimum.
  void ScheduleReconnect() {
    if (options_.reconnect_min_ms <= 0) return;
    timer_.expires_after(std::chrono::milliseconds(backoff_ms_));
    backoff_ms_ = std::min(backoff_ms_ * 2, std::max(options_.reconnect_max_ms, options_.reconnect_min_ms));
    // The handler holds only a weak pointer. A cancel from `Close`, or a later `expires_after`,
    // completes it with an error, and then no attempt starts.
    timer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
      auto self = weak.lock();
      if (!ec && self) self->StartAttempt();
    });
  }
  // Host and path only: header values may hold a token.
  void Log(structlog::LogLevel level, const char* msg, const std::string& reason = std::string()) {
    structlog::Logger log = logger_;
    log.With("level", level == structlog::LogLevel::Info ? "info" : level == structlog::LogLevel::Warning ? "warning"
                                                                                                        : "error")
        .With("msg", msg)
        .With("host", url_.host)
        .With("port", url_.port)
        .With("path", url_.target);
    if (!reason.empty()) log.With("reason", reason);
    log.Emit(level);
  }

  net::io_context* io_;
  structlog::Logger logger_;
  WebsocketOptions options_;
  ssl::context ctx_;
  std::string ctx_error_;
  net::steady_timer timer_;
  int64_t backoff_ms_ = 0;
  WebsocketUrl url_;
  Headers headers_;
  SessionHandler on_open_;
  SessionHandler on_close_;
  MessageHandler on_message_;
  ErrorHandler on_error_;
  std::atomic<bool> stopped_{false};
  std::shared_ptr<Session> attempt_;  // io thread only
  std::mutex mutex_;
  std::shared_ptr<Session> session_;  // the open one
};

// Each stage captures `self` to stay alive, then checks its error and then `finished_`, since an
// `Abort` may have run while that step was pending. A second `Finish` from an aborted handler
// returns at once.
void Session::Start(const WebsocketUrl& url, const Headers& headers, const WebsocketOptions& options) {
  auto self = shared_from_this();
  resolver_.async_resolve(url.host, url.port, [self, url, headers, options](beast::error_code ec,
                                                                             tcp::resolver::results_type results) {
    if (ec) return self->Finish("resolve: " + ec.message());
    if (self->finished_) return;
    auto& tcp_layer = beast::get_lowest_layer(self->ws_);
    // The TCP stream's timer bounds the connect, and is then re-armed for the TLS handshake.
    tcp_layer.expires_after(std::chrono::milliseconds(options.connect_timeout_ms));
    tcp_layer.async_connect(results, [self, url, headers, options](beast::error_code ec, tcp::endpoint) {
      if (ec) return self->Finish("connect: " + ec.message());
      if (self->finished_) return;
      auto& tls = self->ws_.next_layer();
      // SNI, then the chain and the host name are verified in the handshake.
      if (SSL_set_tlsext_host_name(tls.native_handle(), url.host.c_str()) != 1) {
        return self->Finish("tls: cannot set the server name");
      }
      tls.set_verify_mode(ssl::verify_peer);
      tls.set_verify_callback(ssl::host_name_verification(url.host));
      beast::get_lowest_layer(self->ws_).expires_after(std::chrono::milliseconds(options.handshake_timeout_ms));
      tls.async_handshake(ssl::stream_base::client, [self, url, headers, options](beast::error_code ec) {
        if (ec) return self->Finish("tls: " + ec.message());
        if (self->finished_) return;
        // The TCP timer is switched off before the WebSocket layer takes over, so the stream's own
        // timeouts set next govern the upgrade and idle time.
        beast::get_lowest_layer(self->ws_).expires_never();
        websocket::stream_base::timeout timeout;
        timeout.handshake_timeout = std::chrono::milliseconds(options.handshake_timeout_ms);
        // A positive idle timeout also turns on keep-alive pings; zero or less means no idle limit
        // and no pings.
        timeout.idle_timeout = options.idle_timeout_ms > 0 ? websocket::stream_base::duration(
                                                                 std::chrono::milliseconds(options.idle_timeout_ms))
                                                           : websocket::stream_base::none();
        timeout.keep_alive_pings = options.idle_timeout_ms > 0;
        self->ws_.set_option(timeout);
        // Each user header is inserted into the upgrade request; `insert` keeps duplicates rather
        // than replacing them.
        self->ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
          for (const auto& header : headers) req.insert(header.first, header.second);
        }));
        // A larger incoming message fails the read, which ends the session through `Finish`.
        self->ws_.read_message_max(options.max_message_bytes);
        // The Host value omits the port when it is 443.
        const std::string host = url.port == "443" ? url.host : url.host + ":" + url.port;
        self->ws_.async_handshake(host, url.target, [self](beast::error_code ec) {
          if (ec) return self->Finish("handshake: " + ec.message());
          if (self->finished_) return;
          self->Opened();
        });
      });
    });
  });
}

// `open_` is set before the client hears of it, so a later `Finish` reports an open session.
// Reading starts unless the session already finished during the client's callback.
void Session::Opened() {
  open_ = true;
  if (auto client = client_.lock()) client->Opened(shared_from_this());
  if (!finished_) ReadNext();
}

void Session::Deliver(const std::string& text) {
  if (auto client = client_.lock()) client->Message(shared_from_this(), text);
}

// Runs once. It refuses further texts, drops queued ones, and shuts and closes the socket, which
// completes any pending operation with an error that comes back here and stops at the first check.
// Only then is the client told.
void Session::Finish(const std::string& reason) {
  if (finished_) return;
  finished_ = true;
  closed_.store(true);
  outbox_.clear();
  beast::error_code ignored;
  beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
  beast::get_lowest_layer(ws_).close();
  if (auto client = client_.lock()) client->Ended(shared_from_this(), open_, reason);
}

// An open session with nothing being written sends a normal close frame and finishes when that
// completes, whatever its result. In every other case the resolver is cancelled and the socket is
// closed at once.
void Session::Abort() {
  if (finished_) return;
  closed_.store(true);
  // A close frame may not overlap a write in flight: then the connection just ends.
  if (open_ && outbox_.empty()) {
    ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code) {
      self->Finish("closed by the client");
    });
  } else {
    resolver_.cancel();
    Finish("closed by the client");
  }
}

}  // namespace

// The client must live in a `shared_ptr`, because its setters and posts use `shared_from_this`.
std::shared_ptr<WebsocketClient> WebsocketClient::Create(boost::asio::io_context* io, const structlog::Logger& logger,
                                                         const WebsocketOptions& options) {
  return std::make_shared<Client>(io, logger, options);
}

}  // namespace ostrel
