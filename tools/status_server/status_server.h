#pragma once

// Our exchange trading-status service: a small wss:// server for tests and local use.
//
// Each connection is logged as events (in order): one "header <name>: <value>" per handshake
// header (Authorization and Proxy-Authorization as "<scheme> ***" unless show_credentials),
// "open" once the session is open, "recv <text>" per received text, "close". With `market` set, a subscription
// ({"aid":"subscribe_trading_status","ins_list":"A,B"}) is answered with the statuses our
// market's sessions give each known symbol (unknown symbols are not served), and every
// `interval_ms` the statuses that changed are sent again. Push sends any text to every session.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zvtools {

// The status our market gives `symbol` at `epoch_ns`: "AUCTIONORDERING" in the five minutes
// before the trading day's first session, "CONTINOUS" in session, "NOTRADING" otherwise; empty
// for a symbol the market does not list.
std::string MarketTradingStatus(const std::string& symbol, int64_t epoch_ns);

struct StatusServerOptions {
  std::string cert_file;  // PEM chain and key of the server
  std::string key_file;
  std::string host = "127.0.0.1";
  uint16_t port = 0;  // 0: any free port
  bool market = true;
  int64_t fixed_time_ns = 0;  // 0: real time
  int64_t interval_ms = 1000;
  bool show_credentials = false;  // the secret of a credential header in its event (in-process tests)
};

class StatusServer {
 public:
  using EventHandler = std::function<void(const std::string&)>;
  // Listens at once (throws std::runtime_error when it cannot) and serves on its own thread.
  StatusServer(const StatusServerOptions& options, EventHandler on_event);
  ~StatusServer();
  uint16_t port() const;
  // Any thread.
  void Push(const std::string& text);
  void DropAll();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zvtools
