#pragma once

// Steps of the tests that run the venue on the built-in market: a manual clock on a mocked
// date, contracts subscribed, commands sent and checked, records found by key.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "ostrel/test_control.h"
#include "ostrel/time.h"
#include "ostrel/zv_api.h"
#include "record_store/commands.h"
#include "record_store/node_db.h"

namespace markettest {

// Fresh core globals, a manual clock and the mocked date `date` ("YYYY-MM-DD hh:mm:ss").
inline void StartClock(const char* date) {
  ostrel::testing::ResetAll();
  ostrel::testing::UseManualClock(1000000000000LL);
  ostrel::MockDateTime(ostrel::StringToEpochNano(date));
}

inline void StopClock() {
  ostrel::MockDateTime(0);
  ostrel::testing::ResetAll();
}

// Sends `c` and expects it to succeed.
template <typename C>
void SendOk(const std::shared_ptr<ostrel::ZvApi>& api, const std::shared_ptr<C>& c) {
  ostrel::SyncRequest(api, c);
  ASSERT_EQ(c->result_code, 0) << c->error_msg;
}

// Subscribes the contract information and the quote of `symbol`.
inline void Subscribe(const std::shared_ptr<ostrel::ZvApi>& api, const std::string& symbol) {
  auto info = std::make_shared<ostrel::md::SubscribeObjectInfo>();
  info->symbols = {symbol};
  SendOk(api, info);
  auto quote = std::make_shared<ostrel::md::SubscribeQuote>();
  quote->symbols = {symbol};
  SendOk(api, quote);
}

// A limit order of account `key` opening `volume` lots long of the SHFE contract `instrument`.
inline std::shared_ptr<ostrel::future::InsertOrder> BuyOpen(const std::string& key, const std::string& instrument,
                                                            int32_t volume, double price) {
  auto order = std::make_shared<ostrel::future::InsertOrder>();
  order->user_key = key;
  order->exchange_id = "SHFE";
  order->instrument_id = instrument;
  order->direction = 0;
  order->offset = 0;
  order->volume = volume;
  order->price_type = 0;
  order->limit_price = price;
  return order;
}

// The node of `key` in the core's store, or null.
template <typename T>
std::shared_ptr<ostrel::ContentNode<T>> NodeOf(const std::shared_ptr<ostrel::ZvApi>& api, const std::string& key) {
  auto& nodes = api->GetNodeDb()->NodeMap<T>();
  auto it = nodes.find(key);
  return it == nodes.end() ? nullptr : it->second;
}

}  // namespace markettest
