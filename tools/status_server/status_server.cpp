/*
 * Runs a TLS WebSocket server on one io thread that reports trading status per symbol. Each
 * connection goes through the TLS handshake, a read of the HTTP upgrade request and the WebSocket
 * accept, then loops reading messages. In market mode a subscribe_trading_status message sets the
 * connection's symbols, and a repeating timer recomputes them with MarketTradingStatus, sending
 * only statuses that differ from what that connection was last sent. Push and DropAll post their
 * work to the io thread, so once it runs the connection set and each outbox are touched only from
 * it. Header, open, recv and close lines go to the caller's handler.
 */
#include "status_server.h"

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/rapid_serialize.h"
#include "market/calendar.h"
#include "market/catalogue.h"

namespace zvtools {

namespace market = ostrel::market;

// The catalogue is one static shared by every call, and the function is public as well as used on
// the io thread, so each Find is done under the static mutex.
std::string MarketTradingStatus(const std::string& symbol, int64_t epoch_ns) {
  static const market::Catalogue catalogue(nullptr);
  static std::mutex mutex;
  market::EntryPtr entry;
  {
    std::lock_guard<std::mutex> lock(mutex);
    entry = catalogue.Find(symbol, epoch_ns);
  }
  // An unknown symbol gives an empty status, which SendChanges neither sends nor records.
  if (!entry) return std::string();
  const auto& sessions = market::Sessions(entry->path.session);
  const market::DayTime at = market::LocateTradingDay(epoch_ns);
  // Periods starting before six hours into the trading day count as night periods and are skipped
  // on days with no night session.
  constexpr int64_t kNightEndTau = 6 * 3600 * market::kNsPerSec;
  const bool night = market::HasNightSession(at.day_index);
  bool has_open = false;
  int64_t open_tau = 0;
  for (const auto& period : sessions.periods) {
    // Period bounds are seconds within the trading day, converted to nanoseconds. For example, a
    // period (32400, 36900) with at.tau_ns at 33000 seconds returns CONTINOUS.
    const int64_t start = static_cast<int64_t>(period.first) * market::kNsPerSec;
    const int64_t end = static_cast<int64_t>(period.second) * market::kNsPerSec;
    if (start < kNightEndTau && !night) continue;  // no night session that evening
    // open_tau ends as the earliest start among the periods counted, which is the only open the
    // auction window below is measured from.
    if (!has_open || start < open_tau) open_tau = start;
    has_open = true;
    if (at.tau_ns >= start && at.tau_ns < end) return "CONTINOUS";
  }
  constexpr int64_t kAuctionNs = 5 * 60 * market::kNsPerSec;
  // With an earliest open at 32400 seconds, any time from 32100 up to 32400 seconds gives
  // AUCTIONORDERING. A gap between two later periods gives NOTRADING.
  if (has_open && at.tau_ns >= open_tau - kAuctionNs && at.tau_ns < open_tau) return "AUCTIONORDERING";
  return "NOTRADING";
}

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

// Builds {"aid":"rtn_data","data":[{"trading_status":{SYM:{"symbol":SYM,"trade_status":STATUS}}}]}
// with one entry per symbol, in the map's sorted key order. Keys and strings are written with
// explicit lengths.
std::string StatusMessage(const std::map<std::string, std::string>& statuses) {
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> w(out);
  w.StartObject();
  w.Key("aid");
  w.String("rtn_data");
  w.Key("data");
  w.StartArray();
  w.StartObject();
  w.Key("trading_status");
  w.StartObject();
  for (const auto& entry : statuses) {
    w.Key(entry.first.c_str(), static_cast<rapidjson::SizeType>(entry.first.size()));
    w.StartObject();
    w.Key("symbol");
    w.String(entry.first.c_str(), static_cast<rapidjson::SizeType>(entry.first.size()));
    w.Key("trade_status");
    w.String(entry.second.c_str(), static_cast<rapidjson::SizeType>(entry.second.size()));
    w.EndObject();
  }
  w.EndObject();
  w.EndObject();
  w.EndArray();
  w.EndObject();
  return out.GetString();
}

// A header's value as printed: a credential keeps its scheme only ("Bearer ***"), since the
// output may be kept in a file (nohup.out).
std::string ShownValue(http::field name, beast::string_view value) {
  // Other headers pass unchanged; a credential with no space, such as a bare token, prints as just
  // ***.
  if (name != http::field::authorization && name != http::field::proxy_authorization) return std::string(value);
  const auto space = value.find(' ');
  return space == beast::string_view::npos ? "***" : std::string(value.substr(0, space)) + " ***";
}

}  // namespace

// Handlers capture the server by pointer: the io thread is joined before it goes.
struct StatusServer::Impl {
  // Owned by the server's conns set and by every pending handler's shared_ptr, so it outlives its
  // removal from the set until its last handler finishes. open is set after the WebSocket accept,
  // and done is set by End.
  struct Conn : std::enable_shared_from_this<Conn> {
    Conn(tcp::socket socket, ssl::context& ctx, Impl* server) : ws(std::move(socket), ctx), server(server) {}
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    std::deque<std::string> outbox;
    std::set<std::string> symbols;
    std::map<std::string, std::string> sent;
    bool open = false;
    bool done = false;

    void Send(std::string text) {
      // Text sent before the WebSocket is open or after End is dropped, not queued.
      if (!open || done) return;
      outbox.push_back(std::move(text));
      // Only one write is in flight at a time: a write starts only when the queue was empty, and
      // otherwise the current write's handler starts the next one.
      if (outbox.size() == 1) WriteNext();
    }
    void WriteNext() {
      ws.text(true);
      // The buffer refers to outbox.front(), which stays in the deque until its write completes.
      // push_back on a deque keeps references to existing elements valid.
      ws.async_write(net::buffer(outbox.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
        // On a write error the connection ends, and whatever is left in outbox is never sent.
        if (ec) return self->End();
        self->outbox.pop_front();
        if (!self->outbox.empty()) self->WriteNext();
      });
    }
    void End() {
      // End may be called more than once, from a failed read, a failed write or DropAll; done
      // makes every call after the first a no-op.
      if (done) return;
      done = true;
      beast::error_code ignored;
      // Closing the socket makes any pending read or write complete with an error, so those
      // handlers release their references.
      beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(ws).close();
      server->Closed(shared_from_this());
    }
    Impl* server;
  };

  StatusServerOptions options;
  EventHandler on_event;
  net::io_context io;
  ssl::context ctx{ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  net::steady_timer timer{io};
  std::set<std::shared_ptr<Conn>> conns;
  std::thread thread;
  uint16_t port = 0;

  void Event(const std::string& text) {
    // Without a handler, events are dropped.
    if (on_event) on_event(text);
  }

  void Accept() {
    // Each accepted socket re-arms the accept. An error, as when the acceptor closes, ends the
    // loop.
    acceptor.async_accept([self = this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;
      auto conn = std::make_shared<Conn>(std::move(socket), self->ctx, self);
      self->conns.insert(conn);
      self->Handshake(conn);
      self->Accept();
    });
  }

  void Handshake(const std::shared_ptr<Conn>& conn) {
    // Ten seconds cover the TLS handshake and the upgrade request. The limit is cleared once the
    // request is read, and the WebSocket's suggested server timeouts take over.
    beast::get_lowest_layer(conn->ws).expires_after(std::chrono::seconds(10));
    conn->ws.next_layer().async_handshake(ssl::stream_base::server, [self = this, conn](beast::error_code ec) {
      if (ec) return conn->End();
      http::async_read(conn->ws.next_layer(), conn->buffer, conn->request, [self, conn](beast::error_code ec, size_t) {
        // A request that is not a WebSocket upgrade gets no HTTP reply; the connection is just
        // closed.
        if (ec || !websocket::is_upgrade(conn->request)) return conn->End();
        beast::get_lowest_layer(conn->ws).expires_never();
        conn->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        conn->ws.async_accept(conn->request, [self, conn](beast::error_code ec) {
          if (ec) return conn->End();
          conn->open = true;
          // Every request header is reported before "open", masked by ShownValue unless
          // show_credentials is set.
          for (const auto& field : conn->request) {
            const std::string value = self->options.show_credentials ? std::string(field.value())
                                                                     : ShownValue(field.name(), field.value());
            self->Event("header " + std::string(field.name_string()) + ": " + value);
          }
          self->Event("open");
          self->Read(conn);
        });
      });
    });
  }

  void Read(const std::shared_ptr<Conn>& conn) {
    // async_read appends to the buffer, so the previous message is consumed before each read.
    conn->buffer.consume(conn->buffer.size());
    conn->ws.async_read(conn->buffer, [self = this, conn](beast::error_code ec, size_t) {
      if (ec) return conn->End();
      const std::string text = beast::buffers_to_string(conn->buffer.data());
      self->Event("recv " + text);
      // Outside market mode, messages are only reported, never answered.
      if (self->options.market) self->Subscribe(conn, text);
      self->Read(conn);
    });
  }

  int64_t Now() const {
    // A non-zero fixed_time_ns pins every status computation to that instant; 0 uses the system
    // clock.
    if (options.fixed_time_ns != 0) return options.fixed_time_ns;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  void Subscribe(const std::shared_ptr<Conn>& conn, const std::string& text) {
    rapidjson::Document doc;
    // Unparsable messages, non-objects, other aids and non-string ins_list values are ignored
    // without a reply.
    if (!rapid_serialize::ParseBounded(&doc, text) || !doc.IsObject()) return;
    auto aid = doc.FindMember("aid");
    auto list = doc.FindMember("ins_list");
    if (aid == doc.MemberEnd() || !aid->value.IsString() || std::string(aid->value.GetString()) != "subscribe_trading_status" ||
        list == doc.MemberEnd() || !list->value.IsString()) {
      return;
    }
    const std::string symbols(list->value.GetString(), list->value.GetStringLength());
    // Each subscription replaces the previous symbol set rather than adding to it.
    conn->symbols.clear();
    size_t start = 0;
    // Splits on commas and drops empty pieces. "A,,B," gives A at 0..1, an empty piece at 2, B at
    // 3..4, then an empty tail after the last comma, so the result is {A, B}.
    while (start <= symbols.size()) {
      const size_t comma = symbols.find(',', start);
      const std::string symbol = symbols.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      if (!symbol.empty()) conn->symbols.insert(symbol);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    // Clearing sent makes the current status of every subscribed symbol go out at once.
    conn->sent.clear();
    SendChanges(conn);
  }

  void SendChanges(const std::shared_ptr<Conn>& conn) {
    // Only statuses that differ from the last one sent are sent. If A was sent NOTRADING and is
    // now AUCTIONORDERING while B is unchanged, the message holds A alone; with no change, nothing
    // is sent.
    std::map<std::string, std::string> changed;
    const int64_t now = Now();
    for (const auto& symbol : conn->symbols) {
      const std::string status = MarketTradingStatus(symbol, now);
      if (status.empty()) continue;
      auto it = conn->sent.find(symbol);
      if (it != conn->sent.end() && it->second == status) continue;
      conn->sent[symbol] = status;
      changed[symbol] = status;
    }
    if (!changed.empty()) conn->Send(StatusMessage(changed));
  }

  void Tick() {
    // The timer re-arms itself every interval_ms. It is started only in market mode with a
    // positive interval, and a cancelled wait ends the loop.
    timer.expires_after(std::chrono::milliseconds(options.interval_ms));
    timer.async_wait([self = this](beast::error_code ec) {
      if (ec) return;
      // Send only starts async writes, whose failures reach End later in their own handlers, so
      // conns is not modified during this loop.
      for (const auto& conn : self->conns) self->SendChanges(conn);
      self->Tick();
    });
  }

  void Closed(const std::shared_ptr<Conn>& conn) {
    // The erase count keeps a second call from reporting twice. "close" is reported only for
    // connections that reached "open".
    if (conns.erase(conn) != 0 && conn->open) Event("close");
  }
};

StatusServer::StatusServer(const StatusServerOptions& options, EventHandler on_event)
    : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  impl_->on_event = std::move(on_event);
  // Disables SSLv2 and SSLv3. Load errors from the certificate or key are rethrown below with the
  // server's prefix.
  impl_->ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3);
  try {
    impl_->ctx.use_certificate_chain_file(options.cert_file);
    impl_->ctx.use_private_key_file(options.key_file, ssl::context::pem);
  } catch (const std::exception& e) {
    throw std::runtime_error("status server: cannot load the certificate or key: " + std::string(e.what()));
  }
  beast::error_code ec;
  // Port 0 lets the system choose one, which is read back from the bound endpoint into port.
  const tcp::endpoint endpoint(net::ip::make_address(options.host, ec), options.port);
  if (ec) throw std::runtime_error("status server: bad host " + options.host);
  impl_->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl_->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) impl_->acceptor.bind(endpoint, ec);
  if (!ec) impl_->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) throw std::runtime_error("status server: cannot listen: " + ec.message());
  impl_->port = impl_->acceptor.local_endpoint().port();
  // The accept and the first timer wait are queued before the thread starts, so their handlers run
  // on the io thread. The pending accept keeps io.run from returning for lack of work.
  impl_->Accept();
  if (options.market && options.interval_ms > 0) impl_->Tick();
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

StatusServer::~StatusServer() {
  // stop makes run return without running the pending handlers, which still hold the connections
  // until the clear below.
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  // Pending handlers hold the connections and the server state: free them before the context.
  impl_->conns.clear();
}

uint16_t StatusServer::port() const { return impl_->port; }

void StatusServer::Push(const std::string& text) {
  // The text is copied into the handler because Push returns before the io thread sends it.
  net::post(impl_->io, [impl = impl_.get(), text] {
    for (const auto& conn : impl->conns) conn->Send(text);
  });
}

void StatusServer::DropAll() {
  net::post(impl_->io, [impl = impl_.get()] {
    // Copied because End removes each connection from impl->conns through Closed, which would
    // break iteration over the original set.
    auto conns = impl->conns;
    for (const auto& conn : conns) conn->End();
  });
}

}  // namespace zvtools
