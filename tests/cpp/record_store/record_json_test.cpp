/*
 * Tests the JSON that FieldSerializer::Print writes for market, futures and securities records, in
 * exact key order. Under NanStyle::kDash a NaN is written as the string "-", and under kBare it is
 * written as NaN. The tests check which fields are left out, how enumerations are written by name
 * and which keys are derived. Two more tests cover InstrumentSerializer's reference row and
 * loading through FromString and ToVar, including what happens with unknown names or bad values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/field_serializer.h"
#include "common/instrument_serializer.h"

namespace Zelvar2 {
namespace {

using rapid_serialize::NanStyle;
namespace md = ostrel::md;
namespace future = ostrel::future;
namespace security = ostrel::security;

// The time is held in nanoseconds. The quote's datetime prints as text, expire_datetime as
// fractional seconds (1646098205.5), and order and trade times as the raw integer.
constexpr int64_t kTime = 1646098205500000000;  // 2022-03-01 09:30:05.5 at UTC+8

// This quote fills five book levels (asks from 100 up, bids from 99 down) but leaves close,
// settlement and strike_price as NaN. ins_class 2 prints as "FUTURE".
md::Instrument Future() {
  md::Instrument q;
  q.datetime = kTime;
  for (int i = 0; i < 5; ++i) {
    q.ask_price[i] = 100 + i;
    q.ask_volume[i] = 10 + i;
    q.bid_price[i] = 99 - i;
    q.bid_volume[i] = 20 + i;
  }
  q.last_price = 100.5;
  q.highest = 101;
  q.lowest = 98;
  q.open = 99;
  q.average = 100.25;
  q.volume = 1234;
  q.amount = 1.5e6;
  q.open_interest = 500;
  q.upper_limit = 110;
  q.lower_limit = 90;
  q.pre_open_interest = 480;
  q.pre_settlement = 99.5;
  q.pre_close = 99;
  q.price_tick = 0.5;
  q.price_decs = 1;
  q.volume_multiple = 5;
  q.max_limit_order_volume = 500;
  q.max_market_order_volume = 100;
  q.ins_class = 2;
  q.symbol = "SHFE.cu2201";
  q.instrument_id = "cu2201";
  q.instrument_name = "沪铜2201";
  q.exchange_id = "SHFE";
  q.expire_datetime = kTime;
  q.delivery_year = 2022;
  q.delivery_month = 1;
  q.product_id = "cu";
  q.margin = 30000;
  q.commission = 3.5;
  return q;
}

// The shared opening of the quote JSON: the book levels interleave per level, and doubles always
// carry a decimal point (100.0).
const char* const kQuoteBook =
    R"({"datetime":"2022-03-01 09:30:05.500000",)"
    R"("ask_price1":100.0,"ask_volume1":10,"bid_price1":99.0,"bid_volume1":20,)"
    R"("ask_price2":101.0,"ask_volume2":11,"bid_price2":98.0,"bid_volume2":21,)"
    R"("ask_price3":102.0,"ask_volume3":12,"bid_price3":97.0,"bid_volume3":22,)"
    R"("ask_price4":103.0,"ask_volume4":13,"bid_price4":96.0,"bid_volume4":23,)"
    R"("ask_price5":104.0,"ask_volume5":14,"bid_price5":95.0,"bid_volume5":24,)"
    R"("last_price":100.5,"highest":101.0,"lowest":98.0,"open":99.0,)";

// close comes after open, settlement just before upper_limit, and strike_price after
// underlying_symbol. The tail is split at upper_limit so settlement can be put in place. Integers
// held as doubles, such as volume_multiple 5, print as 5.0.
TEST(RecordJson, QuoteOfAFutureHasNoOptionKeys) {
  const md::Instrument q = Future();
  const std::string tail =
      R"("average":100.25,"volume":1234,"amount":1500000.0,"open_interest":500,)"
      R"("upper_limit":110.0,"lower_limit":90.0,"pre_open_interest":480,"pre_settlement":99.5,"pre_close":99.0,)"
      R"("price_tick":0.5,"price_decs":1,"volume_multiple":5.0,"max_limit_order_volume":500,)"
      R"("max_market_order_volume":100,"underlying_symbol":"",)";
  const std::string end =
      R"("ins_class":"FUTURE","instrument_id":"cu2201","instrument_name":"沪铜2201","exchange_id":"SHFE",)"
      R"("expired":false,"expire_datetime":1646098205.5,"delivery_year":2022,"delivery_month":1,)"
      R"("last_exercise_datetime":0.0,"product_id":"cu","margin":30000.0,"commission":3.5})";
  EXPECT_EQ(FieldSerializer::Print(q, NanStyle::kDash),
            std::string(kQuoteBook) + R"("close":"-",)" + tail.substr(0, tail.find(R"("upper_limit")")) +
                R"("settlement":"-",)" + tail.substr(tail.find(R"("upper_limit")")) + R"("strike_price":"-",)" + end);
  EXPECT_EQ(FieldSerializer::Print(q, NanStyle::kBare),
            std::string(kQuoteBook) + R"("close":NaN,)" + tail.substr(0, tail.find(R"("upper_limit")")) +
                R"("settlement":NaN,)" + tail.substr(tail.find(R"("upper_limit")")) + R"("strike_price":NaN,)" + end);
}

// option_class 1 prints as "CALL" and exercise_type 2 as "E", both right after
// last_exercise_datetime.
TEST(RecordJson, QuoteOfAnOptionNamesClassAndExerciseAndFollowsTheUnderlying) {
  auto underlying = std::make_shared<ostrel::ContentNode<md::Instrument>>();
  md::Instrument q = Future();
  q.option_class = 1;
  q.exercise_type = 2;
  // The printed symbol comes from the node's snapshot, not from the stored text, so it stays ""
  // until a snapshot is set.
  q.underlying_symbol = {"SHFE.cu2205", underlying};
  std::string text = FieldSerializer::Print(q, NanStyle::kBare);
  EXPECT_NE(text.find(R"("underlying_symbol":"",)"), std::string::npos);  // node without snapshot
  auto published = std::make_shared<md::Instrument>();
  published->symbol = "SHFE.cu2205";
  underlying->snapshot = published;
  text = FieldSerializer::Print(q, NanStyle::kBare);
  EXPECT_NE(text.find(R"("underlying_symbol":"SHFE.cu2205",)"), std::string::npos);
  EXPECT_NE(text.find(R"("last_exercise_datetime":0.0,"option_class":"CALL","exercise_type":"E","product_id")"),
            std::string::npos);
  q.option_class = 3;  // no name: the key is left out
  EXPECT_EQ(FieldSerializer::Print(q, NanStyle::kBare).find("option_class"), std::string::npos);
}

// Enumerations print by name: direction 0 BUY, offset 2 CLOSETODAY, price_type 0 LIMIT,
// volume_condition 0 ANY, time_condition 3 GFD, status 1 ALIVE. The unset trade_price is NaN,
// which kDash writes as "-".
TEST(RecordJson, Order) {
  future::Order o;
  o.order_id = "o1";
  o.exchange_id = "SHFE";
  o.instrument_id = "cu2201";
  o.direction = 0;
  o.offset = 2;
  o.volume_orign = 3;
  o.volume_left = 1;
  o.limit_price = 70010;
  o.price_type = 0;
  o.volume_condition = 0;
  o.time_condition = 3;
  o.insert_date_time = kTime;
  o.last_msg = "部分成交";
  o.status = 1;
  o.user_id = "u1";
  o.unit_id = 3;
  EXPECT_EQ(FieldSerializer::Print(o, NanStyle::kDash),
            R"({"order_id":"o1","exchange_order_id":"","exchange_id":"SHFE","instrument_id":"cu2201",)"
            R"("direction":"BUY","offset":"CLOSETODAY","volume_orign":3,"volume_left":1,"limit_price":70010.0,)"
            R"("price_type":"LIMIT","volume_condition":"ANY","time_condition":"GFD",)"
            R"("insert_date_time":1646098205500000000,"last_msg":"部分成交","status":"ALIVE","user_id":"u1",)"
            R"("trade_price":"-","unit_id":3})");
  o.status = 0;  // no name: written as ""
  o.trade_price = 70010.5;
  const std::string text = FieldSerializer::Print(o, NanStyle::kDash);
  EXPECT_NE(text.find(R"("status":"","user_id":"u1","trade_price":70010.5,)"), std::string::npos);
}

// trade_id is not stored but derived as exchange_trade_id, then '|', then order_id, giving
// "T7|O3". direction 1 prints SELL and offset 0 prints OPEN.
TEST(RecordJson, Trade) {
  future::Trade t;
  t.exchange_trade_id = "T7";
  t.order_id = "O3";
  t.exchange_id = "DCE";
  t.instrument_id = "m2201";
  t.direction = 1;
  t.offset = 0;
  t.price = 3050;
  t.volume = 2;
  t.trade_date_time = kTime;
  t.user_id = "u1";
  t.commission = std::nan("");
  EXPECT_EQ(FieldSerializer::Print(t, NanStyle::kDash),
            R"({"trade_id":"T7|O3","order_id":"O3","exchange_trade_id":"T7","exchange_id":"DCE",)"
            R"("instrument_id":"m2201","direction":"SELL","offset":"OPEN","price":3050.0,"volume":2,)"
            R"("trade_date_time":1646098205500000000,"user_id":"u1","commission":"-"})");
}

// Unset amounts print as 0.0, and the NaN risk_ratio prints as "-".
TEST(RecordJson, Account) {
  future::Account a;
  a.currency = "CNY";
  a.pre_balance = 1e7;
  a.balance = 10000100.5;
  a.available = 9990000;
  a.margin = 10100.5;
  a.risk_ratio = std::nan("");
  a.client_equity = 123;  // not written
  a.unit_id = 2;
  EXPECT_EQ(FieldSerializer::Print(a, NanStyle::kDash),
            R"({"currency":"CNY","pre_balance":10000000.0,"balance":10000100.5,"available":9990000.0,)"
            R"("float_profit":0.0,"position_profit":0.0,"close_profit":0.0,"frozen_margin":0.0,"margin":10100.5,)"
            R"("frozen_commission":0.0,"commission":0.0,"frozen_premium":0.0,"premium":0.0,"deposit":0.0,)"
            R"("withdraw":0.0,"risk_ratio":"-","market_value":0.0,"unit_id":2})");
}

// Totals add both blocks: volume_long is 4 + 1 + 2 = 7 and volume_short is 3 + 2 + 1 = 6, so pos =
// 7 - 6 = 1. float_profit sums all four blocks (1 + 2 + 4 + 8 = 15), while float_profit_long and
// float_profit_short show only the a blocks. margin is 10 + 5 = 15, yet margin_short stays 0.
TEST(RecordJson, PositionTotals) {
  future::Position p;
  p.exchange_id = "SHFE";
  p.instrument_id = "cu2201";
  p.long_a.volume_today = 4;
  p.long_a.volume_his = 1;
  p.long_a.volume_frozen_today = 1;
  p.long_b.volume_today = 2;
  p.short_a.volume_today = 3;
  p.short_a.volume_his = 2;
  p.short_a.volume_frozen_his = 2;
  p.short_b.volume_today = 1;
  p.long_a.open_price = 100;
  p.short_a.open_price = 110;
  p.long_a.float_profit = 1;
  p.long_b.float_profit = 2;
  p.short_a.float_profit = 4;
  p.short_b.float_profit = 8;
  p.long_a.margin = 10;
  p.short_b.margin = 5;
  p.long_a.close_profit = 99;  // not written
  p.unit_id = 1;
  EXPECT_EQ(FieldSerializer::Print(p, NanStyle::kDash),
            R"({"exchange_id":"SHFE","instrument_id":"cu2201","pos_long_his":1,"pos_long_today":4,)"
            R"("pos_short_his":2,"pos_short_today":3,"volume_long_today":4,"volume_long_his":1,"volume_long":7,)"
            R"("volume_long_frozen_today":1,"volume_long_frozen_his":0,"volume_long_frozen":1,)"
            R"("volume_short_today":3,"volume_short_his":2,"volume_short":6,"volume_short_frozen_today":0,)"
            R"("volume_short_frozen_his":2,"volume_short_frozen":2,"open_price_long":100.0,"open_price_short":110.0,)"
            R"("open_cost_long":0.0,"open_cost_short":0.0,"position_price_long":0.0,"position_price_short":0.0,)"
            R"("position_cost_long":0.0,"position_cost_short":0.0,"float_profit_long":1.0,"float_profit_short":4.0,)"
            R"("float_profit":15.0,"position_profit_long":0.0,"position_profit_short":0.0,"position_profit":0.0,)"
            R"("margin_long":10.0,"margin_short":0.0,"margin":15.0,"market_value_long":0.0,"market_value_short":0.0,)"
            R"("pos":1,"pos_long":7,"pos_short":6,"last_price":"-","unit_id":1})");
}

// currency prints "CNY" even though it is never set, and kBare writes the NaN rate as NaN.
TEST(RecordJson, SecurityAccountAlwaysSaysCNY) {
  security::Account a;
  a.user_id = "s1";
  a.available = 1000;
  a.profit_rate_today = std::nan("");
  EXPECT_EQ(FieldSerializer::Print(a, NanStyle::kBare),
            R"({"user_id":"s1","currency":"CNY","available":1000.0,"available_his":0.0,"buy_frozen_balance":0.0,)"
            R"("buy_frozen_fee":0.0,"buy_balance_today":0.0,"buy_fee_today":0.0,"sell_balance_today":0.0,)"
            R"("sell_fee_today":0.0,"deposit":0.0,"withdraw":0.0,"drawable":0.0,"market_value":0.0,"asset":0.0,)"
            R"("asset_his":0.0,"dividend_balance_today":0.0,"cost":0.0,"hold_profit":0.0,"float_profit_today":0.0,)"
            R"("real_profit_today":0.0,"profit_today":0.0,"profit_rate_today":NaN})");
}

// volume_his and unit_id are not in the output, so only volume 300 appears.
TEST(RecordJson, SecurityPosition) {
  security::Position p;
  p.user_id = "s1";
  p.exchange_id = "SSE";
  p.instrument_id = "600000";
  p.create_date = "20220301";
  p.volume = 300;
  p.volume_his = 100;  // not written
  p.last_price = std::nan("");
  p.buy_volume_today = 200;
  p.unit_id = 4;  // not written
  EXPECT_EQ(FieldSerializer::Print(p, NanStyle::kBare),
            R"({"user_id":"s1","exchange_id":"SSE","instrument_id":"600000","create_date":"20220301","volume":300,)"
            R"("last_price":NaN,"buy_volume_today":200,"buy_balance_today":0.0,"buy_fee_today":0.0,)"
            R"("sell_volume_today":0,"sell_balance_today":0.0,"sell_fee_today":0.0,"shared_volume_today":0,)"
            R"("devidend_balance_today":0.0,"cost":0.0,"market_value":0.0,"float_profit_today":0.0,)"
            R"("real_profit_today":0.0,"profit_today":0.0,"profit_rate_today":0.0,"hold_profit":0.0,)"
            R"("real_profit_total":0.0,"profit_total":0.0,"profit_rate_total":0.0})");
}

// In this numbering status 0 prints as ALIVE. A default-built order has direction 2, which has no
// name, and Print throws rather than writing "".
TEST(RecordJson, SecuritiesOrderAndItsUnnamedEnumeration) {
  security::Order o;
  o.user_id = "s1";
  o.exchange_id = "SZSE";
  o.instrument_id = "000001";
  o.order_id = "9";
  o.volume_orign = 100;
  o.volume_left = 100;
  o.limit_price = 12.5;
  o.insert_date_time = kTime;
  o.status_msg = "已报";
  o.direction = 1;
  o.price_type = 0;
  o.status = 0;
  o.unit_id = 2;  // not written
  EXPECT_EQ(FieldSerializer::Print(o, NanStyle::kBare),
            R"({"user_id":"s1","exchange_id":"SZSE","instrument_id":"000001","order_id":"9","volume_orign":100,)"
            R"("volume_left":100,"limit_price":12.5,"insert_date_time":1646098205500000000,"status_msg":"已报",)"
            R"("direction":"SELL","price_type":"LIMIT","status":"ALIVE"})");
  security::Order fresh;  // direction 2 has no name
  EXPECT_THROW(FieldSerializer::Print(fresh, NanStyle::kBare), std::logic_error);
}

// fee 5 prints as 5.0, and direction 0 prints as BUY.
TEST(RecordJson, SecuritiesTrade) {
  security::Trade t;
  t.user_id = "s1";
  t.exchange_id = "SSE";
  t.instrument_id = "600000";
  t.trade_id = "tr1";
  t.order_id = "9";
  t.exchange_trade_id = "X1";
  t.price = 10.01;
  t.volume = 100;
  t.fee = 5;
  t.direction = 0;
  t.trade_date_time = kTime;
  EXPECT_EQ(FieldSerializer::Print(t, NanStyle::kBare),
            R"({"user_id":"s1","exchange_id":"SSE","instrument_id":"600000","trade_id":"tr1","order_id":"9",)"
            R"("exchange_trade_id":"X1","price":10.01,"volume":100,"fee":5.0,"direction":"BUY",)"
            R"("trade_date_time":1646098205500000000})");
}

TEST(RecordJson, SymbolInformationRow) {
  md::Instrument q = Future();
  q.strike_price = 4.5;
  InstrumentSerializer s;
  s.FromVar(q);
  std::string text;
  s.ToString(&text);
  EXPECT_EQ(text,
            R"({"instrument_id":"cu2201","instrument_name":"沪铜2201","exchange_id":"SHFE","product_id":"cu",)"
            R"("price_tick":0.5,"volume_multiple":5.0,"max_limit_order_volume":500,"max_market_order_volume":100,)"
            R"("underlying_symbol":"","strike_price":4.5,"expired":false,"expire_datetime":1646098205.5,)"
            R"("delivery_year":2022,"delivery_month":1,"last_exercise_datetime":0.0,"upper_limit":110.0,)"
            R"("lower_limit":90.0,"pre_settlement":99.5,"pre_open_interest":480,"pre_close":99.0})");
}

// The derived key trade_id is not loaded back, so exchange_trade_id stays empty. ToVar reports
// false yet still sets direction to 1 and volume to 4, and the unknown offset name leaves offset
// at 6.
TEST(RecordJson, LoadKeepsDerivedKeysOutAndChecksEnumerations) {
  FieldSerializer s;
  ASSERT_TRUE(s.FromString(R"({"trade_id":"X|Y","direction":"SELL","offset":"NOPE","volume":4})"));
  future::Trade t;
  EXPECT_FALSE(s.ToVar(t));
  EXPECT_EQ(t.direction, 1);
  EXPECT_EQ(t.offset, 6);  // unknown name: unchanged
  EXPECT_EQ(t.volume, 4);
  EXPECT_TRUE(t.exchange_trade_id.empty());

  // For a securities order, an unknown direction name throws invalid_argument instead of being
  // skipped.
  FieldSerializer bad;
  ASSERT_TRUE(bad.FromString(R"({"direction":"LONG"})"));
  security::Order o;
  try {
    bad.ToVar(o);
    FAIL() << "expected an exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "enum match failed");
  }

  // A time field given as text it cannot read also throws invalid_argument.
  FieldSerializer order;
  ASSERT_TRUE(order.FromString(R"({"insert_date_time":"soon"})"));
  future::Order fo;
  EXPECT_THROW(order.ToVar(fo), std::invalid_argument);
}

}  // namespace
}  // namespace Zelvar2
