#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "record_store/content_node.h"

namespace ostrel {
namespace md {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

inline std::array<double, 10> NaNLevels() {
  std::array<double, 10> a;
  a.fill(kNaN);
  return a;
}

// An exchange; stored under its id.
struct Exchange {
  std::string exchange_id;
  std::string name;

  std::string GetKey() const { return exchange_id; }
};

// One contract with its latest quote; stored under its symbol.
struct Instrument {
  std::string exchange_id;
  int32_t ins_class = 0;  // ProductClass
  std::vector<std::vector<std::string>> trading_time_day;
  std::vector<std::vector<std::string>> trading_time_night;
  std::string symbol;
  std::string instrument_id;
  std::string instrument_name;
  std::string instrument_code;
  double price_tick = kNaN;
  int32_t price_decs = 0;
  bool expired = false;
  NodePointer<Instrument> underlying_symbol;
  double volume_multiple = kNaN;
  int32_t max_market_order_volume = 0;
  int32_t max_limit_order_volume = 0;
  int64_t expire_datetime = 0;
  int64_t last_exercise_datetime = 0;
  std::string last_exercise_date;
  int32_t option_class = 0;  // OptionClass
  double strike_price = kNaN;
  int32_t exercise_type = 0;  // OptionExerciseType
  int32_t delivery_year = 0;
  int32_t delivery_month = 0;
  std::string product_id;
  double margin = kNaN;
  double commission = kNaN;
  int64_t datetime = 0;
  std::string quote_marker;  // empty until the first quote arrived
  std::array<double, 10> ask_price = NaNLevels();
  std::array<int32_t, 10> ask_volume{};
  std::array<double, 10> bid_price = NaNLevels();
  std::array<int32_t, 10> bid_volume{};
  double last_price = kNaN;
  double highest = kNaN;
  double lowest = kNaN;
  double amount = kNaN;
  int32_t volume = 0;
  int32_t open_interest = 0;
  int32_t pre_open_interest = 0;
  double pre_close = kNaN;
  double open = kNaN;
  double close = kNaN;
  double upper_limit = kNaN;
  double lower_limit = kNaN;
  double average = kNaN;
  double pre_settlement = kNaN;
  double settlement = kNaN;

  std::string GetKey() const { return symbol; }

  // Takes the fields a new quote changes (margin and commission follow the quote's prices and
  // settings); the contract's own fields stay as they are.
  void AssignQuote(const Instrument& o) {
    margin = o.margin;
    commission = o.commission;
    datetime = o.datetime;
    quote_marker = o.quote_marker;
    ask_price = o.ask_price;
    ask_volume = o.ask_volume;
    bid_price = o.bid_price;
    bid_volume = o.bid_volume;
    last_price = o.last_price;
    highest = o.highest;
    lowest = o.lowest;
    amount = o.amount;
    volume = o.volume;
    open_interest = o.open_interest;
    pre_open_interest = o.pre_open_interest;
    pre_close = o.pre_close;
    open = o.open;
    close = o.close;
    upper_limit = o.upper_limit;
    lower_limit = o.lower_limit;
    average = o.average;
    pre_settlement = o.pre_settlement;
    settlement = o.settlement;
  }
};

// A product (the contracts of one commodity or index); stored under exchange.product.
struct Product {
  std::string exchange_id;
  std::string product_id;
  int32_t ins_class = 0;
  std::string product_name;

  std::string GetKey() const { return exchange_id + "." + product_id; }
};

// A market-data session; status 1 = ready. The module reads the one stored as "md_session".
struct Session {
  int32_t status = 0;
  std::string session_id;

  std::string GetKey() const { return session_id; }
};

// A chart subscription of the core; stored under its chart id.
struct ChartContent {
  std::string chart_id;
  std::vector<std::string> symbols;
  int64_t duration = 0;
  int32_t view_width = 0;
  bool ready = false;

  std::string GetKey() const { return chart_id; }
};

}  // namespace md
}  // namespace ostrel
