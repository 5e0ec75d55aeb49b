/*
 * Plain record types of a futures trading account: fills, orders, positions, funds, counter
 * notices, rates, login state, bank transfers, exercise, self-close and market-maker quote orders.
 * Each builds its store key in GetKey() from the account key `_user_key` and its own identifying
 * fields, joined with "|". Order and Position add NodePointer links to the content nodes of
 * related records (the instrument, the order's fills), so they can reach those records' versions.
 * Prices and rates not yet known start as NaN, and the enum-coded integers start at their INVALID
 * value.
 */
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "record_store/content_node.h"
#include "record_store/md_records.h"

namespace ostrel {
namespace future {

// NaN compares unequal to everything, itself included, so test these fields with std::isnan, never
// with ==.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One fill of an order.
struct TradeBase {
  std::string _user_key;
  std::string user_id;
  std::string exchange_trade_id;
  std::string exchange_id;
  std::string instrument_id;
  std::string aux_order_id;
  std::string order_id;
  int32_t direction = 2;  // Direction::INVALID
  int32_t offset = 6;     // Offset::INVALID
  int32_t volume = 0;
  double price = 0.0;
  int64_t trade_date_time = 0;
  double commission = 0.0;
  int32_t seqno = 0;
  int32_t unit_id = 0;

  // Trades are unique per account: account key "|" exchange trade id.
  std::string GetKey() const { return _user_key + "|" + exchange_trade_id; }
};

struct Trade : TradeBase {};

// One futures or options order.
struct OrderBase {
  std::string _user_key;
  std::string investor_id;
  std::string user_id;
  std::string exchange_id;
  std::string instrument_id;
  std::string order_id;
  int32_t aux_enum = 7;
  int32_t direction = 2;         // Direction::INVALID
  int32_t offset = 6;            // Offset::INVALID
  int32_t price_type = 4;        // PriceType::INVALID
  double limit_price = 0.0;
  int32_t volume_orign = 0;
  int32_t volume_left = 0;
  int32_t volume_condition = 3;  // OrderVolumeCondition::INVALID
  int32_t time_condition = 7;    // OrderTimeCondition::INVALID
  int32_t status = 1;            // OrderStatus::ALIVE
  std::string exchange_order_id;
  int64_t insert_date_time = 0;
  int64_t aux_stamp_1 = 0;
  int64_t aux_stamp_2 = 0;
  std::string last_msg;
  int32_t aux_int = 0;
  std::string aux_text_1;
  int32_t unit_id = 0;
  int32_t aux_seq = 0;
  std::string aux_text_2;
  double trade_price = kNaN;  // volume-weighted average fill price

  // Account key "|" order id.
  std::string GetKey() const { return _user_key + "|" + order_id; }
};

// The links come on top of the plain fields of OrderBase; they are NodePointers and so may hold an
// empty node when the linked record was not stored.
struct Order : OrderBase {
  NodePointer<md::Instrument> instrument_node;
  // The set orders by key, then by node pointer (NodePointer::operator<), so one fill with the
  // same key and node is held once; the same key with another node is a second entry.
  std::set<NodePointer<Trade>> trades;
};

// One block of one side of a position.
struct SubPosition {
  int32_t side = 0;      // 0 long, 1 short
  int32_t sub_kind = 0;  // 0 first block of a side, 2 second
  int32_t volume_yd = 0;
  int32_t volume_today = 0;
  int32_t volume_his = 0;
  int32_t aux_volume_1 = 0;
  int32_t volume_frozen_today = 0;
  int32_t volume_frozen_his = 0;
  int32_t aux_volume_2 = 0;
  int32_t aux_volume_3 = 0;
  double open_price = 0.0;
  double float_profit = 0.0;
  double position_price = 0.0;
  double position_profit = 0.0;
  double close_profit = 0.0;
  double margin = 0.0;
  double market_value = 0.0;
  double aux_amount_1 = 0.0;
  double aux_amount_2 = 0.0;
  double open_cost = 0.0;
  double position_cost = 0.0;

  SubPosition() = default;
  // Lets PositionBase fix the side and block of each of its four SubPositions at construction.
  SubPosition(int32_t side_, int32_t sub_kind_) : side(side_), sub_kind(sub_kind_) {}
};

struct PositionBase {
  std::string _user_key;
  std::string investor_id;
  std::string exchange_id;
  std::string instrument_id;
  double last_price = kNaN;
  // The four blocks: long first (0,0), long second (0,2), short first (1,0), short second (1,2).
  SubPosition long_a{0, 0};
  SubPosition long_b{0, 2};
  SubPosition short_a{1, 0};
  SubPosition short_b{1, 2};
  int32_t unit_id = 0;

  // Symbol as exchange "." instrument, the form MakeKey takes.
  std::string symbol() const { return exchange_id + "." + instrument_id; }
  // Account key "|" unit "|" symbol.
  static std::string MakeKey(const std::string& user_key, int unit_id, const std::string& symbol) {
    return user_key + "|" + std::to_string(unit_id) + "|" + symbol;
  }
  std::string GetKey() const { return MakeKey(_user_key, unit_id, symbol()); }
};

struct Position : PositionBase {
  NodePointer<md::Instrument> instrument_node;
};

// One account's funds in one trading unit.
struct AccountBase {
  std::string _user_key;
  std::string investor_id;
  std::string currency;
  double pre_balance = 0.0;
  double deposit = 0.0;
  double withdraw = 0.0;
  double close_profit = 0.0;
  double commission = 0.0;
  double premium = 0.0;
  double position_profit = 0.0;
  double float_profit = 0.0;
  double client_equity = 0.0;
  double balance = 0.0;
  double margin = 0.0;
  double frozen_margin = 0.0;
  double frozen_commission = 0.0;
  double frozen_premium = 0.0;
  double available = 0.0;
  double risk_ratio = 0.0;
  double aux_ratio = 0.0;
  double market_value = 0.0;
  // The braces zero-fill all 21 entries.
  std::array<double, 21> aux_amounts{};
  int32_t unit_id = 0;

  // Account key "|" unit "|" currency.
  std::string GetKey() const { return _user_key + "|" + std::to_string(unit_id) + "|" + currency; }
};

struct Account : AccountBase {};

// A message of the counter for the user.
struct Notice {
  std::string _user_key;
  std::string notice_id;
  std::string type;
  int32_t code = 0;
  std::string content;

  std::string GetKey() const { return _user_key + "|" + notice_id; }
};

struct RateEntry {
  double per_lot = kNaN;  // amount per contract
  double ratio = kNaN;    // rate of the value
};

// Margin and commission rates of one contract for one account.
struct Rate {
  std::string _user_key;
  std::string exchange_id;
  std::string instrument_id;
  std::vector<RateEntry> margin_rates = std::vector<RateEntry>(2);      // [0] long, [1] short
  std::vector<RateEntry> commission_rates = std::vector<RateEntry>(3);  // OPEN, CLOSE, CLOSETODAY

  // The key holds instrument_id but not exchange_id, so two exchanges' contracts with the same
  // instrument id share one key per account.
  std::string GetKey() const { return _user_key + "|" + instrument_id; }
};

// Login state of one account; complete when both flags are set.
struct LoginContent {
  std::string _user_key;
  bool ready_flag_1 = false;
  bool ready_flag_2 = false;

  // One login record per account: the key is the account key alone.
  std::string GetKey() const { return _user_key; }
};

struct Bank {
  std::string _user_key;
  std::string bank_id;
  std::string bank_name;

  std::string GetKey() const { return _user_key + "|" + bank_id; }
};

struct TransferLog {
  std::string _user_key;
  int32_t seq_no = 0;
  int64_t datetime = 0;
  std::string currency;
  double amount = 0.0;
  int32_t error_id = 0;
  std::string error_msg;

  // The sequence number in decimal; seq_no 17 under account "a" gives "a|17".
  std::string GetKey() const { return _user_key + "|" + std::to_string(seq_no); }
};

struct BankBalance {
  std::string _user_key;
  std::string bank_id;
  std::string currency;
  double balance = 0.0;
  double fetch_amount = 0.0;

  // One balance per account, bank and currency.
  std::string GetKey() const { return _user_key + "|" + bank_id + "|" + currency; }
};

struct ExecOrder {
  std::string _user_key;
  std::string exec_order_id;
  std::string exchange_id;
  std::string instrument_id;
  int32_t volume = 0;
  int32_t status = 0;
  std::string last_msg;

  // Exercise orders are unique per account by exec_order_id.
  std::string GetKey() const { return _user_key + "|" + exec_order_id; }
};

struct OptionSelfClose {
  std::string _user_key;
  std::string self_close_id;
  std::string exchange_id;
  std::string instrument_id;
  int32_t status = 0;
  std::string last_msg;

  // Self-close requests are unique per account by self_close_id.
  std::string GetKey() const { return _user_key + "|" + self_close_id; }
};

// A two-sided quote order of a market maker (not the market-data quote).
struct Quote {
  std::string _user_key;
  std::string quote_id;
  std::string exchange_id;
  std::string instrument_id;
  double bid_price = kNaN;
  int32_t bid_volume = 0;
  double ask_price = kNaN;
  int32_t ask_volume = 0;
  int32_t status = 0;
  std::string last_msg;

  // Quote orders are unique per account by quote_id.
  std::string GetKey() const { return _user_key + "|" + quote_id; }
};

}  // namespace future
}  // namespace ostrel
