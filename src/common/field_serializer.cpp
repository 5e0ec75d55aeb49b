#include "common/field_serializer.h"

#include "common/common.h"

namespace Zelvar2 {
namespace {

// Keys of the five order-book levels, in the order they are written.
const char* const kAskPrice[] = {"ask_price1", "ask_price2", "ask_price3", "ask_price4", "ask_price5"};
const char* const kAskVolume[] = {"ask_volume1", "ask_volume2", "ask_volume3", "ask_volume4", "ask_volume5"};
const char* const kBidPrice[] = {"bid_price1", "bid_price2", "bid_price3", "bid_price4", "bid_price5"};
const char* const kBidVolume[] = {"bid_volume1", "bid_volume2", "bid_volume3", "bid_volume4", "bid_volume5"};

int32_t Volume(const ostrel::future::SubPosition& b) { return b.volume_today + b.volume_his; }

}  // namespace

std::string UnderlyingSymbolText(const ostrel::md::Instrument& r) {
  const auto& node = r.underlying_symbol.node;
  if (!node) return std::string();
  const auto snapshot = node->snapshot;
  return snapshot ? snapshot->symbol : std::string();
}

// An int32 record member written by the name its enumeration has (a value without a name is
// the empty string; a load leaves the member unchanged for an unknown name).
#define ZV_ENUM_ITEM(member, key, Enum)          \
  do {                                           \
    auto value_ = static_cast<Enum>(member);     \
    AddItem(value_, key);                        \
    if (!is_save) member = static_cast<int32_t>(value_); \
  } while (0)

// An int32 securities member written through a local name map (no name: std::logic_error).
#define ZV_SECURITY_ENUM_ITEM(member, key, Enum, names) \
  do {                                                  \
    auto value_ = static_cast<Enum>(member);            \
    AddItemEnum(value_, key, names);                    \
    if (!is_save) member = static_cast<int32_t>(value_); \
  } while (0)

void FieldSerializer::DefineStruct(ostrel::md::Instrument& r) {
  std::string datetime = EpochNanoToHumanTime(r.datetime);
  AddItem(datetime, "datetime");
  for (int i = 0; i < 5; ++i) {
    AddItem(r.ask_price[i], kAskPrice[i]);
    AddItem(r.ask_volume[i], kAskVolume[i]);
    AddItem(r.bid_price[i], kBidPrice[i]);
    AddItem(r.bid_volume[i], kBidVolume[i]);
  }
  AddItem(r.last_price, "last_price");
  AddItem(r.highest, "highest");
  AddItem(r.lowest, "lowest");
  AddItem(r.open, "open");
  AddItem(r.close, "close");
  AddItem(r.average, "average");
  AddItem(r.volume, "volume");
  AddItem(r.amount, "amount");
  AddItem(r.open_interest, "open_interest");
  AddItem(r.settlement, "settlement");
  AddItem(r.upper_limit, "upper_limit");
  AddItem(r.lower_limit, "lower_limit");
  AddItem(r.pre_open_interest, "pre_open_interest");
  AddItem(r.pre_settlement, "pre_settlement");
  AddItem(r.pre_close, "pre_close");
  AddItem(r.price_tick, "price_tick");
  AddItem(r.price_decs, "price_decs");
  AddItem(r.volume_multiple, "volume_multiple");
  AddItem(r.max_limit_order_volume, "max_limit_order_volume");
  AddItem(r.max_market_order_volume, "max_market_order_volume");
  std::string underlying = UnderlyingSymbolText(r);
  AddItem(underlying, "underlying_symbol");
  AddItem(r.strike_price, "strike_price");
  ZV_ENUM_ITEM(r.ins_class, "ins_class", ostrel::md::ProductClass);
  AddItem(r.instrument_id, "instrument_id");
  AddItem(r.instrument_name, "instrument_name");
  AddItem(r.exchange_id, "exchange_id");
  AddItem(r.expired, "expired");
  double expire_seconds = static_cast<double>(r.expire_datetime) / 1000000000.0;
  AddItem(expire_seconds, "expire_datetime");
  AddItem(r.delivery_year, "delivery_year");
  AddItem(r.delivery_month, "delivery_month");
  double exercise_seconds = static_cast<double>(r.last_exercise_datetime) / 1000000000.0;
  AddItem(exercise_seconds, "last_exercise_datetime");
  if (!is_save || r.option_class == 1 || r.option_class == 2) {
    ZV_ENUM_ITEM(r.option_class, "option_class", ostrel::md::OptionClass);
  }
  if (!is_save || r.exercise_type == 1 || r.exercise_type == 2) {
    ZV_ENUM_ITEM(r.exercise_type, "exercise_type", ostrel::md::OptionExerciseType);
  }
  AddItem(r.product_id, "product_id");
  AddItem(r.margin, "margin");
  AddItem(r.commission, "commission");
}

void FieldSerializer::DefineStruct(ostrel::future::Order& r) {
  AddItem(r.order_id, "order_id");
  AddItem(r.exchange_order_id, "exchange_order_id");
  AddItem(r.exchange_id, "exchange_id");
  AddItem(r.instrument_id, "instrument_id");
  ZV_ENUM_ITEM(r.direction, "direction", ostrel::future::Direction);
  ZV_ENUM_ITEM(r.offset, "offset", ostrel::future::Offset);
  AddItem(r.volume_orign, "volume_orign");
  AddItem(r.volume_left, "volume_left");
  AddItem(r.limit_price, "limit_price");
  ZV_ENUM_ITEM(r.price_type, "price_type", ostrel::future::PriceType);
  ZV_ENUM_ITEM(r.volume_condition, "volume_condition", ostrel::future::OrderVolumeCondition);
  ZV_ENUM_ITEM(r.time_condition, "time_condition", ostrel::future::OrderTimeCondition);
  AddItem(r.insert_date_time, "insert_date_time");
  AddItem(r.last_msg, "last_msg");
  ZV_ENUM_ITEM(r.status, "status", ostrel::future::OrderStatus);
  AddItem(r.user_id, "user_id");
  AddItem(r.trade_price, "trade_price");
  AddItem(r.unit_id, "unit_id");
}

void FieldSerializer::DefineStruct(ostrel::future::Trade& r) {
  std::string trade_id = r.exchange_trade_id + "|" + r.order_id;
  AddItem(trade_id, "trade_id");
  AddItem(r.order_id, "order_id");
  AddItem(r.exchange_trade_id, "exchange_trade_id");
  AddItem(r.exchange_id, "exchange_id");
  AddItem(r.instrument_id, "instrument_id");
  ZV_ENUM_ITEM(r.direction, "direction", ostrel::future::Direction);
  ZV_ENUM_ITEM(r.offset, "offset", ostrel::future::Offset);
  AddItem(r.price, "price");
  AddItem(r.volume, "volume");
  AddItem(r.trade_date_time, "trade_date_time");
  AddItem(r.user_id, "user_id");
  AddItem(r.commission, "commission");
}

void FieldSerializer::DefineStruct(ostrel::future::Account& r) {
  AddItem(r.currency, "currency");
  AddItem(r.pre_balance, "pre_balance");
  AddItem(r.balance, "balance");
  AddItem(r.available, "available");
  AddItem(r.float_profit, "float_profit");
  AddItem(r.position_profit, "position_profit");
  AddItem(r.close_profit, "close_profit");
  AddItem(r.frozen_margin, "frozen_margin");
  AddItem(r.margin, "margin");
  AddItem(r.frozen_commission, "frozen_commission");
  AddItem(r.commission, "commission");
  AddItem(r.frozen_premium, "frozen_premium");
  AddItem(r.premium, "premium");
  AddItem(r.deposit, "deposit");
  AddItem(r.withdraw, "withdraw");
  AddItem(r.risk_ratio, "risk_ratio");
  AddItem(r.market_value, "market_value");
  AddItem(r.unit_id, "unit_id");
}

void FieldSerializer::DefineStruct(ostrel::future::Position& r) {
  auto& la = r.long_a;
  auto& sa = r.short_a;
  AddItem(r.exchange_id, "exchange_id");
  AddItem(r.instrument_id, "instrument_id");
  AddItem(la.volume_his, "pos_long_his");
  AddItem(la.volume_today, "pos_long_today");
  AddItem(sa.volume_his, "pos_short_his");
  AddItem(sa.volume_today, "pos_short_today");
  AddItem(la.volume_today, "volume_long_today");
  AddItem(la.volume_his, "volume_long_his");
  int32_t volume_long = Volume(r.long_a) + Volume(r.long_b);
  AddItem(volume_long, "volume_long");
  AddItem(la.volume_frozen_today, "volume_long_frozen_today");
  AddItem(la.volume_frozen_his, "volume_long_frozen_his");
  int32_t long_frozen = la.volume_frozen_today + la.volume_frozen_his;
  AddItem(long_frozen, "volume_long_frozen");
  AddItem(sa.volume_today, "volume_short_today");
  AddItem(sa.volume_his, "volume_short_his");
  int32_t volume_short = Volume(r.short_a) + Volume(r.short_b);
  AddItem(volume_short, "volume_short");
  AddItem(sa.volume_frozen_today, "volume_short_frozen_today");
  AddItem(sa.volume_frozen_his, "volume_short_frozen_his");
  int32_t short_frozen = sa.volume_frozen_today + sa.volume_frozen_his;
  AddItem(short_frozen, "volume_short_frozen");
  AddItem(la.open_price, "open_price_long");
  AddItem(sa.open_price, "open_price_short");
  AddItem(la.open_cost, "open_cost_long");
  AddItem(sa.open_cost, "open_cost_short");
  AddItem(la.position_price, "position_price_long");
  AddItem(sa.position_price, "position_price_short");
  AddItem(la.position_cost, "position_cost_long");
  AddItem(sa.position_cost, "position_cost_short");
  AddItem(la.float_profit, "float_profit_long");
  AddItem(sa.float_profit, "float_profit_short");
  double float_profit = r.long_a.float_profit + r.long_b.float_profit + r.short_a.float_profit + r.short_b.float_profit;
  AddItem(float_profit, "float_profit");
  AddItem(la.position_profit, "position_profit_long");
  AddItem(sa.position_profit, "position_profit_short");
  double position_profit =
      r.long_a.position_profit + r.long_b.position_profit + r.short_a.position_profit + r.short_b.position_profit;
  AddItem(position_profit, "position_profit");
  AddItem(la.margin, "margin_long");
  AddItem(sa.margin, "margin_short");
  double margin = r.long_a.margin + r.long_b.margin + r.short_a.margin + r.short_b.margin;
  AddItem(margin, "margin");
  AddItem(la.market_value, "market_value_long");
  AddItem(sa.market_value, "market_value_short");
  int32_t pos = volume_long - volume_short;
  AddItem(pos, "pos");
  int32_t pos_long = Volume(r.long_a) + Volume(r.long_b);
  AddItem(pos_long, "pos_long");
  int32_t pos_short = Volume(r.short_a) + Volume(r.short_b);
  AddItem(pos_short, "pos_short");
  AddItem(r.last_price, "last_price");
  AddItem(r.unit_id, "unit_id");
}

void FieldSerializer::DefineStruct(ostrel::security::Account& r) {
  AddItem(r.user_id, "user_id");
  std::string currency = "CNY";  // always, whatever the record holds; ignored on load
  AddItem(currency, "currency");
  AddItem(r.available, "available");
  AddItem(r.available_his, "available_his");
  AddItem(r.buy_frozen_balance, "buy_frozen_balance");
  AddItem(r.buy_frozen_fee, "buy_frozen_fee");
  AddItem(r.buy_balance_today, "buy_balance_today");
  AddItem(r.buy_fee_today, "buy_fee_today");
  AddItem(r.sell_balance_today, "sell_balance_today");
  AddItem(r.sell_fee_today, "sell_fee_today");
  AddItem(r.deposit, "deposit");
  AddItem(r.withdraw, "withdraw");
  AddItem(r.drawable, "drawable");
  AddItem(r.market_value, "market_value");
  AddItem(r.asset, "asset");
  AddItem(r.asset_his, "asset_his");
  AddItem(r.dividend_balance_today, "dividend_balance_today");
  AddItem(r.cost, "cost");
  AddItem(r.hold_profit, "hold_profit");
  AddItem(r.float_profit_today, "float_profit_today");
  AddItem(r.real_profit_today, "real_profit_today");
  AddItem(r.profit_today, "profit_today");
  AddItem(r.profit_rate_today, "profit_rate_today");
}

void FieldSerializer::DefineStruct(ostrel::security::Position& r) {
  AddItem(r.user_id, "user_id");
  AddItem(r.exchange_id, "exchange_id");
  AddItem(r.instrument_id, "instrument_id");
  AddItem(r.create_date, "create_date");
  AddItem(r.volume, "volume");
  AddItem(r.last_price, "last_price");
  AddItem(r.buy_volume_today, "buy_volume_today");
  AddItem(r.buy_balance_today, "buy_balance_today");
  AddItem(r.buy_fee_today, "buy_fee_today");
  AddItem(r.sell_volume_today, "sell_volume_today");
  AddItem(r.sell_balance_today, "sell_balance_today");
  AddItem(r.sell_fee_today, "sell_fee_today");
  AddItem(r.shared_volume_today, "shared_volume_today");
  AddItem(r.devidend_balance_today, "devidend_balance_today");
  AddItem(r.cost, "cost");
  AddItem(r.market_value, "market_value");
  AddItem(r.float_profit_today, "float_profit_today");
  AddItem(r.real_profit_today, "real_profit_today");
  AddItem(r.profit_today, "profit_today");
  AddItem(r.profit_rate_today, "profit_rate_today");
  AddItem(r.hold_profit, "hold_profit");
  AddItem(r.real_profit_total, "real_profit_total");
  AddItem(r.profit_total, "profit_total");
  AddItem(r.profit_rate_total, "profit_rate_total");
}

void FieldSerializer::DefineStruct(ostrel::security::Order& r) {
  AddItem(r.user_id, "user_id");
  AddItem(r.exchange_id, "exchange_id");
  AddItem(r.instrument_id, "instrument_id");
  AddItem(r.order_id, "order_id");
  AddItem(r.volume_orign, "volume_orign");
  AddItem(r.volume_left, "volume_left");
  AddItem(r.limit_price, "limit_price");
  AddItem(r.insert_date_time, "insert_date_time");
  AddItem(r.status_msg, "status_msg");
  ZV_SECURITY_ENUM_ITEM(r.direction, "direction", ostrel::security::Direction, SecurityDirectionNames());
  ZV_SECURITY_ENUM_ITEM(r.price_type, "price_type", ostrel::security::PriceType, SecurityPriceTypeNames());
  ZV_SECURITY_ENUM_ITEM(r.status, "status", ostrel::security::OrderStatus, SecurityOrderStatusNames());
}

void FieldSerializer::DefineStruct(ostrel::security::Trade& r) {
  AddItem(r.user_id, "user_id");
  AddItem(r.exchange_id, "exchange_id");
  AddItem(r.instrument_id, "instrument_id");
  AddItem(r.trade_id, "trade_id");
  AddItem(r.order_id, "order_id");
  AddItem(r.exchange_trade_id, "exchange_trade_id");
  AddItem(r.price, "price");
  AddItem(r.volume, "volume");
  AddItem(r.fee, "fee");
  ZV_SECURITY_ENUM_ITEM(r.direction, "direction", ostrel::security::Direction, SecurityDirectionNames());
  AddItem(r.trade_date_time, "trade_date_time");
}

#undef ZV_ENUM_ITEM
#undef ZV_SECURITY_ENUM_ITEM

}  // namespace Zelvar2
