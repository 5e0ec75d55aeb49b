#pragma once

// The exchange trading-status client every API object makes. It starts unconnected and without
// a thread; the first get_trading_status connects it (ConnectServer). Statuses arrive on the
// worker's network thread, wait in a lock-free queue and are applied on the Python thread by
// RunOnce. When the service closes the connection the client reconnects with back-off and the
// open handler sends the full subscription again.
//
// Threads: everything public runs on the Python thread (ConnectServer without the interpreter
// lock). The network thread's handlers share only `Link` with the worker, never the worker
// itself, so the worker always dies on the Python thread and joins the network thread.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/lockfree/spsc_queue.hpp>

#include "common/rapid_serialize.h"
#include "ostrel/websocket_client.h"
#include "ostrel/zv_api.h"
#include "records/trading_status.h"
#include "structlog/structlog.h"

// Boost's single-producer single-consumer queue of a size fixed at compile time, which also
// destroys the elements still in it when it goes (Boost's own leaves them: only its run-time-sized
// queue destroys them). The consumer's side: destroy it once the producer is done.
template <typename T, size_t N>
class DrainingSpscQueue : public boost::lockfree::spsc_queue<T, boost::lockfree::capacity<N>> {
 public:
  ~DrainingSpscQueue() { this->consume_all([](const T&) {}); }
};

// Owner of one received message's parsed document.
class TradingStatusRtnDataSerializer : public rapid_serialize::Serializer<TradingStatusRtnDataSerializer> {};

class TradingStatusWorker : public std::enable_shared_from_this<TradingStatusWorker> {
 public:
  // Longest wait of ConnectServer for the session to open.
  static constexpr int64_t kConnectWaitMs = 10000;
  static constexpr int64_t kInterruptPollMs = 100;
  static constexpr char kPeekMessage[] = "{\"aid\":\"peek_message\"}";

  TradingStatusWorker(std::shared_ptr<ostrel::ZvApi> api, structlog::Logger& logger, const std::string& token);
  ~TradingStatusWorker();
  TradingStatusWorker(const TradingStatusWorker&) = delete;
  TradingStatusWorker& operator=(const TradingStatusWorker&) = delete;

  // Opens the session to the service (Zelvar2::TradingStatusServerUrl()) unless it is open,
  // waiting at most kConnectWaitMs; throws std::runtime_error when it does not open (the
  // network thread is then joined, and a later call tries again). `interrupted` is asked every
  // kInterruptPollMs of the wait: when it says true, the network thread is joined and the
  // result is null.
  std::shared_ptr<TradingStatusWorker> ConnectServer(const std::function<bool()>& interrupted = {});
  // Closes the session and joins the network thread (ZvApi.close); the records keep their last
  // values and a later ConnectServer connects again.
  void Disconnect();
  // Adds the symbol with an empty status and sends the subscription of every symbol so far; a
  // known symbol changes nothing.
  void SubInstruments(const std::string& symbol);
  // Applies every message received since the last call, in arrival order; returns their number.
  size_t RunOnce();
  void ProcessMsg(const std::string& text);
  void UpdateStatus(const std::string& symbol, const std::string& trade_status);

  // {"aid":"subscribe_trading_status", "ins_list":"A,B"} of the keys, JSON-escaped.
  static std::string SubscriptionText(const std::map<std::string, std::shared_ptr<TradingStatus>>& statuses);

  // Symbols subscribed by get_trading_status; wait_update reads only whether it is empty.
  std::map<std::string, std::shared_ptr<TradingStatus>> statuses;

  bool connected() const { return link_->connected.load(); }

  // What the network thread's handlers share with the worker.
  struct Link {
    std::atomic<bool> connected{false};
    // Texts not yet applied; those left when the worker goes are freed with it.
    DrainingSpscQueue<std::string, 10000> messages;
    std::mutex mutex;
    std::condition_variable opened_or_failed;
    std::string failure;       // reason of the last failed attempt
    std::string subscription;  // the full subscription, sent again on every open
    // The worker's core, woken for every message (the worker owns it and joins the network
    // thread before it goes, so it outlives every handler run).
    ostrel::ZvApi* core = nullptr;
  };

 private:
  void StopNetwork();

  std::shared_ptr<ostrel::ZvApi> api_;
  structlog::Logger worker_logger_;
  std::string token_;
  std::thread io_thread_;
  std::shared_ptr<Link> link_;
  std::unique_ptr<boost::asio::io_context> io_context_;
  std::shared_ptr<ostrel::WebsocketClient> client_;
};
