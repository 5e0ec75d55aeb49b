/*
 * Runs the trading-status client. ConnectServer builds a websocket client whose handlers capture
 * only the shared Link, starts one thread running the io_context, and blocks on Link's condition
 * variable until the session opens, fails, times out or is interrupted. On the network thread each
 * received text is queued, the core is woken and a peek message is sent back. RunOnce later drains
 * the queue on the caller's thread, and ProcessMsg walks each JSON text into UpdateStatus.
 * SubInstruments rebuilds the whole subscription each time and keeps it in Link, so every open can
 * resend it.
 */
#include "extensions/trading_status.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include <boost/asio/executor_work_guard.hpp>

#include "common/globals.h"
#include "ostrel/enums.h"
#include "record_store/node_db.h"

namespace {

void AppendJsonEscaped(std::string* out, const std::string& text) {
  for (const char ch : text) {
    // Compared as unsigned so bytes of 0x80 and above are not negative and do not fall into the
    // control-character branch.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(ch);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof(buf), "\\u%04x", c);
      out->append(buf);
    } else {
      out->push_back(ch);
    }
  }
}

}  // namespace

TradingStatusWorker::TradingStatusWorker(std::shared_ptr<ostrel::ZvApi> api, structlog::Logger& logger,
                                         const std::string& token)
    : api_(std::move(api)),
      worker_logger_(logger),
      token_(token),
      link_(std::make_shared<Link>()),
      io_context_(std::make_unique<boost::asio::io_context>()) {
  // Handlers reach the core through this raw pointer; the worker keeps api_ alive while it runs.
  link_->core = api_.get();
}

TradingStatusWorker::~TradingStatusWorker() { StopNetwork(); }

void TradingStatusWorker::StopNetwork() {
  // Order matters: close the client, stop the context so run() returns despite its work guard,
  // then join. Without stop() the join would wait forever.
  if (client_) client_->Close();
  io_context_->stop();
  if (io_thread_.joinable()) io_thread_.join();
  client_.reset();
  // A fresh context: handlers left in the stopped one (and the sessions they hold) go with it.
  io_context_ = std::make_unique<boost::asio::io_context>();
}

void TradingStatusWorker::Disconnect() {
  // Also clears connected, so the next ConnectServer builds a new client; Link keeps its
  // subscription for the open handler to resend.
  StopNetwork();
  link_->connected.store(false);
}

std::shared_ptr<TradingStatusWorker> TradingStatusWorker::ConnectServer(const std::function<bool()>& interrupted) {
  // Already open: no second client or thread.
  if (link_->connected.load()) return shared_from_this();
  {
    std::lock_guard<std::mutex> lock(link_->mutex);
    // Clears the previous attempt's reason so the wait below does not settle on a stale error.
    link_->failure.clear();
  }
  ostrel::WebsocketOptions options;
  options.reconnect_min_ms = 500;
  options.reconnect_max_ms = 10000;
  client_ = ostrel::WebsocketClient::Create(io_context_.get(), worker_logger_, options);
  // Handlers capture this shared_ptr copy, never this, so they can outlive nothing of the worker's
  // own.
  std::shared_ptr<Link> link = link_;
  client_->AddHeader("Authorization", "Bearer " + token_)
      ->AddHeader("Agent", "zelvar2")
      ->OnOpen([link](std::weak_ptr<ostrel::WebsocketSession> session) {
        std::string subscription;
        {
          std::lock_guard<std::mutex> lock(link->mutex);
          // Set under the mutex so the waiter cannot check its predicate and then miss this
          // notification.
          link->connected.store(true);
          subscription = link->subscription;
        }
        link->opened_or_failed.notify_all();
        // After a reconnect the service knows nothing of us: subscribe again.
        auto open = session.lock();
        if (open && !subscription.empty()) open->Send(subscription);
      })
      ->OnClose([](std::weak_ptr<ostrel::WebsocketSession>) {})
      ->OnMessage([link](std::weak_ptr<ostrel::WebsocketSession> session, const std::string& text) {
        auto open = session.lock();
        if (!open) return;
        link->messages.push(text);  // a full queue drops the text
        if (link->core) link->core->EndWait();  // wait_update drains it now, not at its deadline
        open->Send(kPeekMessage);
      })
      ->OnError([link](const std::string& reason) {
        {
          std::lock_guard<std::mutex> lock(link->mutex);
          // Stored under the mutex before notifying, for the same reason as in the open handler.
          link->failure = reason;
        }
        link->opened_or_failed.notify_all();
      });
  const std::string url = Zelvar2::TradingStatusServerUrl();
  if (!client_->Connect(url)) {
    // Connect failed before any thread started, so there is nothing to join.
    client_.reset();
    throw std::runtime_error("交易状态服务地址无效 (仅支持 wss://): " + url);
  }
  // The context is replaced only in StopNetwork after the join, so this raw pointer stays valid
  // for the thread's life.
  io_thread_ = std::thread([io = io_context_.get()] {
    auto work = boost::asio::make_work_guard(*io);
    io->run();
  });

  std::string failure;
  {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectWaitMs);
    const auto settled = [this] { return link_->connected.load() || !link_->failure.empty(); };
    std::unique_lock<std::mutex> lock(link_->mutex);
    for (;;) {
      // Waits in slices of at most kInterruptPollMs, never past the deadline; 10000 ms gives about
      // 100 slices.
      const auto slice =
          std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(kInterruptPollMs));
      if (link_->opened_or_failed.wait_until(lock, slice, settled) || std::chrono::steady_clock::now() >= until) break;
      if (!interrupted) continue;
      // Calls interrupted without holding the Link mutex, so the handlers can still take it
      // meanwhile.
      lock.unlock();
      if (interrupted()) {
        Disconnect();
        return nullptr;
      }
      lock.lock();
    }
    // shared_from_this requires the worker to be owned by a std::shared_ptr.
    if (link_->connected.load()) return shared_from_this();
    // With no error reported, the reason is the timeout; 10000 / 1000 gives "no answer within 10
    // s".
    failure = link_->failure.empty() ? "no answer within " + std::to_string(kConnectWaitMs / 1000) + " s"
                                     : link_->failure;
  }
  // Joins the thread before throwing, so a later call starts from a clean context.
  StopNetwork();
  throw std::runtime_error("交易状态服务连接失败: " + failure);
}

std::string TradingStatusWorker::SubscriptionText(
    const std::map<std::string, std::shared_ptr<TradingStatus>>& statuses) {
  // Keys come in std::map order; for symbols B and A the list reads "A,B".
  std::string text = "{\"aid\":\"subscribe_trading_status\", \"ins_list\":\"";
  bool first = true;
  for (const auto& entry : statuses) {
    if (!first) text.push_back(',');
    first = false;
    AppendJsonEscaped(&text, entry.first);
  }
  text += "\"}";
  return text;
}

void TradingStatusWorker::SubInstruments(const std::string& symbol) {
  // A known symbol returns here without sending anything again.
  if (statuses.count(symbol) != 0) return;
  auto status = std::make_shared<TradingStatus>();
  status->symbol = symbol;
  statuses.emplace(symbol, std::move(status));
  const std::string text = SubscriptionText(statuses);
  {
    std::lock_guard<std::mutex> lock(link_->mutex);
    // Stored even with no client yet, so the open handler sends it once a session opens.
    link_->subscription = text;
  }
  if (!client_) return;
  // With no live session, for example during a reconnect, nothing is sent here and the open
  // handler sends it later.
  if (auto session = client_->GetSession().lock()) session->Send(text);
}

size_t TradingStatusWorker::RunOnce() {
  size_t count = 0;
  std::string text;
  // Keeps popping until the queue is empty, so texts pushed during the loop are applied in the
  // same call.
  while (link_->messages.pop(text)) {
    ++count;
    ProcessMsg(text);
  }
  return count;
}

void TradingStatusWorker::ProcessMsg(const std::string& text) {
  TradingStatusRtnDataSerializer serializer;
  // Expects {"data":[{"trading_status":{"SYM":{"trade_status":"..."}}}]}. Unparsable text is
  // dropped, and each malformed part is skipped without abandoning the rest.
  if (!serializer.FromString(text)) return;
  const auto& root = *serializer.document;
  if (!root.IsObject()) return;
  const auto data = root.FindMember("data");
  if (data == root.MemberEnd() || !data->value.IsArray()) return;
  for (const auto& element : data->value.GetArray()) {
    if (!element.IsObject()) continue;
    const auto trading_status = element.FindMember("trading_status");
    if (trading_status == element.MemberEnd() || !trading_status->value.IsObject()) continue;
    for (const auto& entry : trading_status->value.GetObject()) {
      if (!entry.value.IsObject()) continue;
      const auto status = entry.value.FindMember("trade_status");
      if (status == entry.value.MemberEnd() || !status->value.IsString()) continue;
      UpdateStatus(std::string(entry.name.GetString(), entry.name.GetStringLength()),
                   std::string(status->value.GetString(), status->value.GetStringLength()));
    }
  }
}

void TradingStatusWorker::UpdateStatus(const std::string& symbol, const std::string& trade_status) {
  const auto it = statuses.find(symbol);
  if (it == statuses.end()) return;  // not subscribed: never inserted
  // AUCTIONORDERING and CONTINOUS are kept. BEFORETRADING becomes AUCTIONORDERING only when the
  // instrument's node has prev_snapshot; any other value, such as "CLOSED", is stored as
  // NOTRADING.
  std::string stored = "NOTRADING";
  if (trade_status == "AUCTIONORDERING" || trade_status == "CONTINOUS") {
    stored = trade_status;
  } else if (trade_status == "BEFORETRADING" && api_) {
    auto db = api_->GetNodeDb();
    // The node database's recursive mutex is held while its instrument map is read.
    std::lock_guard<std::recursive_mutex> lock(db->mutex());
    const auto& instruments = db->NodeMap<ostrel::md::Instrument>();
    const auto node = instruments.find(symbol);
    if (node != instruments.end() && node->second && node->second->prev_snapshot) stored = "AUCTIONORDERING";
  }
  it->second->trade_status = stored;
}
