#pragma once

// A websocket client over TLS (wss:// only), run by an io_context its owner drives.
//
// 1. Create(io, logger, options) makes an unconnected client. Every network step and every
//    handler runs on the thread that runs `io`.
// 2. AddHeader adds a header to the opening handshake, after the protocol's own, in call order.
// 3. OnOpen / OnClose / OnMessage / OnError register the handlers (one each, replacing).
// 4. Connect(url) checks the address and starts the first attempt: resolve, TCP connect (bounded
//    by connect_timeout_ms), TLS handshake with SNI, chain and host verification, and the
//    websocket handshake (both bounded by handshake_timeout_ms). A failed attempt calls OnError
//    with the reason; an opened session calls OnOpen; a closed one calls OnClose.
// 5. With reconnect_min_ms > 0 the client tries again after every failure or close, waiting
//    reconnect_min_ms and doubling up to reconnect_max_ms; an open session resets the wait.
// 6. Close() (any thread) stops reconnecting and closes the session; the handlers run no more.
//
// Trust: the system's bundle, or the file named by `ca_file`, or else by the environment
// variable ZELVAR2_CA_FILE. Header values are never logged (they may carry a token).
// A received message longer than max_message_bytes closes the session.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "structlog/structlog.h"

namespace ostrel {

struct WebsocketOptions {
  int64_t connect_timeout_ms = 5000;
  int64_t handshake_timeout_ms = 5000;
  int64_t idle_timeout_ms = 30000;  // no frame (pings included) for this long closes the session
  size_t max_message_bytes = 1 << 20;
  std::string ca_file;  // empty: ZELVAR2_CA_FILE when set, else the system's bundle
  int64_t reconnect_min_ms = 0;  // 0: no reconnect
  int64_t reconnect_max_ms = 5000;
};

// One open connection. Send may be called from any thread; texts go out in call order.
class WebsocketSession {
 public:
  virtual ~WebsocketSession() = default;
  // Queues one text frame; false when the session is already closed.
  virtual bool Send(const std::string& text) = 0;
};

class WebsocketClient {
 public:
  using SessionHandler = std::function<void(std::weak_ptr<WebsocketSession>)>;
  using MessageHandler = std::function<void(std::weak_ptr<WebsocketSession>, const std::string&)>;
  using ErrorHandler = std::function<void(const std::string&)>;

  static std::shared_ptr<WebsocketClient> Create(boost::asio::io_context* io, const structlog::Logger& logger,
                                                 const WebsocketOptions& options = WebsocketOptions());
  virtual ~WebsocketClient() = default;

  virtual std::shared_ptr<WebsocketClient> AddHeader(const std::string& name, const std::string& value) = 0;
  virtual std::shared_ptr<WebsocketClient> OnOpen(SessionHandler handler) = 0;
  virtual std::shared_ptr<WebsocketClient> OnClose(SessionHandler handler) = 0;
  virtual std::shared_ptr<WebsocketClient> OnMessage(MessageHandler handler) = 0;
  // The open session, expired when there is none. Any thread.
  virtual std::weak_ptr<WebsocketSession> GetSession() = 0;
  // False (nothing started) for an address that is not wss://host[:port][/path].
  virtual bool Connect(const std::string& url) = 0;
  virtual std::shared_ptr<WebsocketClient> OnError(ErrorHandler handler) = 0;
  virtual void Close() = 0;
};

// Parts of a wss:// address; false for any other form.
struct WebsocketUrl {
  std::string host;
  std::string port;
  std::string target;
};
bool ParseWebsocketUrl(const std::string& url, WebsocketUrl* out);

}  // namespace ostrel
