#pragma once

// A core created with a backtest service on the built-in market and venue, driven the way the
// API object's wait_update drives it: one cycle, and one clock step when the cycle brought
// nothing while the run goes on.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ostrel/backtest.h"
#include "ostrel/series_store.h"
#include "ostrel/test_control.h"
#include "ostrel/time.h"
#include "ostrel/zv_api.h"
#include "record_store/commands.h"
#include "record_store/node_db.h"

namespace backtesttest {

namespace md = ostrel::md;
namespace future = ostrel::future;

constexpr int64_t kSec = 1000000000LL;
constexpr int kBuy = 0;
constexpr int kSell = 1;
constexpr int kOpen = 0;
constexpr int kClose = 1;
constexpr int kCloseToday = 2;

// A UTC+8 date-time text as ns since the epoch.
inline int64_t At(const char* text) { return ostrel::StringToEpochNano(text); }

class BacktestCore {
 public:
  BacktestCore(int64_t start, int64_t end) : BacktestCore(md::BackTestService::Create(start, end)) {}
  explicit BacktestCore(std::shared_ptr<md::BackTestService> s) : service(std::move(s)) {
    ostrel::ZvApiOptions options;
    options.backtest_service = service;
    api = ostrel::ZvApi::Create(options, nullptr);
  }
  ~BacktestCore() {
    api->Stop();
    api.reset();
  }

  template <typename C>
  std::shared_ptr<C> Send(std::shared_ptr<C> c) {
    ostrel::SyncRequest(api, c);
    EXPECT_EQ(c->result_code, 0) << c->error_msg;
    return c;
  }

  void Chart(const std::string& symbol, int64_t duration_s, int32_t width = 10) {
    auto c = std::make_shared<md::SubscribeChartLatest>();
    c->chart_id = "chart-" + symbol + "-" + std::to_string(duration_s);
    c->symbols = {symbol};
    c->duration = duration_s * kSec;
    c->view_width = width;
    Send(c);
  }

  void Quote(const std::string& symbol) {
    auto c = std::make_shared<md::SubscribeQuote>();
    c->symbols = {symbol};
    Send(c);
  }

  void Login(const std::string& key) {
    auto c = std::make_shared<future::ReqLogin>();
    c->user_key = key;
    c->backend = 4;
    c->user_name = key;
    Send(c);
  }

  // A limit order priced through the book, so it fills at the opposite price at once.
  std::shared_ptr<future::InsertOrder> Trade(const std::string& key, const std::string& symbol, int direction,
                                             int offset, int volume) {
    auto q = Latest<md::Instrument>(symbol);
    EXPECT_TRUE(q) << symbol;
    auto c = std::make_shared<future::InsertOrder>();
    c->user_key = key;
    const auto dot = symbol.find('.');
    c->exchange_id = symbol.substr(0, dot);
    c->instrument_id = symbol.substr(dot + 1);
    c->direction = direction;
    c->offset = offset;
    c->volume = volume;
    c->price_type = 0;
    c->limit_price = direction == kBuy ? q->ask_price[0] + 20 * q->price_tick : q->bid_price[0] - 20 * q->price_tick;
    return Send(c);
  }

  template <typename T>
  std::shared_ptr<const T> Latest(const std::string& key) {
    auto db = api->GetNodeDb();
    std::lock_guard<std::recursive_mutex> lock(db->mutex());
    auto& nodes = db->NodeMap<T>();
    auto it = nodes.find(key);
    return it == nodes.end() ? nullptr : it->second->latest;
  }

  // Runs wait_update-style cycles until the service reports the end; `on_step` runs after
  // every cycle that follows a clock step (step number from 0). Returns the clock's steps.
  std::vector<int64_t> RunToEnd(const std::function<void(size_t step)>& on_step = nullptr) {
    std::vector<int64_t> steps;
    bool stepped = false;
    for (int i = 0; i < 2000000; ++i) {
      const int changes = api->RunOnce(0);
      if (stepped && on_step) on_step(steps.size() - 1);
      stepped = false;
      const int status = service->GetStatus();
      if (status == md::BackTestService::kFinished) return steps;
      if (changes == 0 && status == md::BackTestService::kRunning) {
        const int64_t before = service->GetCurrentDateTime();
        service->UpdateDateTime();
        if (service->GetCurrentDateTime() != before) {
          steps.push_back(service->GetCurrentDateTime());
          stepped = true;
        }
      }
    }
    ADD_FAILURE() << "the backtest did not end";
    return steps;
  }

  std::shared_ptr<md::BackTestService> service;
  std::shared_ptr<ostrel::ZvApi> api;
};

class BacktestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ostrel::testing::ResetAll();
    ostrel::testing::UseManualClock(1000 * kSec);
    ostrel::MockDateTime(0);
  }
  void TearDown() override { ostrel::testing::ResetAll(); }
};

}  // namespace backtesttest
