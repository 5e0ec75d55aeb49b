/*
 * Plain record structs for securities accounts: trades, orders, positions, funds, login state,
 * banks, transfers and notices. Each builds its map key in GetKey from the owning account key, "|"
 * and an id of its own, so ids need only be unique within one account. An order links to its
 * instrument through instrument_node and to its fills through a set of Trade node pointers.
 * Defaults give a record that has not been filled in yet.
 */
#pragma once

#include <cstdint>
#include <limits>
#include <set>
#include <string>

#include "record_store/content_node.h"
#include "record_store/md_records.h"

namespace ostrel {
namespace security {

// Every securities record begins with the owning account's key and a second text of the core.

struct Trade {
  std::string _user_key;
  std::string aux_key;
  std::string user_id;
  std::string trade_id;
  std::string exchange_id;
  std::string instrument_id;
  std::string order_id;
  std::string exchange_trade_id;
  int32_t direction = 2;  // neither BUY nor SELL until set
  int32_t volume = 0;
  double price = 0.0;
  double fee = 0.0;
  int64_t trade_date_time = 0;
  int32_t unit_id = 0;

  // Account key "|" trade id.
  std::string GetKey() const { return _user_key + "|" + trade_id; }
};

struct Order {
  std::string _user_key;
  std::string aux_key;
  std::string user_id;
  std::string exchange_id;
  std::string instrument_id;
  std::string order_id;
  int32_t direction = 2;   // neither BUY nor SELL until set
  int32_t volume_orign = 0;
  int32_t price_type = 2;  // neither LIMIT nor ANY until set
  double limit_price = 0.0;
  int64_t insert_date_time = 0;
  int32_t status = 0;      // 0 ALIVE, 1 FINISHED
  int32_t volume_left = 0;
  std::string status_msg;
  int32_t unit_id = 0;
  NodePointer<md::Instrument> instrument_node;
  // A set, so each trade node is held at most once per order, however often it is added.
  std::set<NodePointer<Trade>> trades;

  // Account key "|" order id.
  std::string GetKey() const { return _user_key + "|" + order_id; }
};

struct Position {
  std::string _user_key;
  std::string aux_key;
  std::string user_id;
  std::string exchange_id;
  std::string instrument_id;
  std::string create_date;
  // Holdings are split into history and current volume, each with matching buy and sell counters
  // for today and for history.
  int32_t volume_his = 0;
  int32_t volume = 0;
  double last_price = 0.0;
  int32_t buy_volume_today = 0;
  double buy_balance_today = 0.0;
  double buy_fee_today = 0.0;
  int32_t sell_volume_today = 0;
  double sell_balance_today = 0.0;
  double sell_fee_today = 0.0;
  int32_t shared_volume_today = 0;
  double devidend_balance_today = 0.0;
  int32_t buy_volume_his = 0;
  double buy_balance_his = 0.0;
  double buy_fee_his = 0.0;
  int32_t sell_volume_his = 0;
  double sell_balance_his = 0.0;
  double sell_fee_his = 0.0;
  double cost_his = 0.0;
  double cost = 0.0;
  double market_value_his = 0.0;
  double market_value = 0.0;
  double float_profit_today = 0.0;
  double real_profit_today = 0.0;
  double profit_today = 0.0;
  double profit_rate_today = 0.0;
  double hold_profit = 0.0;
  double real_profit_total = 0.0;
  double real_profit_total_his = 0.0;
  double profit_total = 0.0;
  double profit_rate_total = 0.0;
  int32_t unit_id = 0;

  // Exchange and instrument joined by a dot. Example: exchange "SSE", instrument "600000" gives
  // "SSE.600000", so the key becomes "u1|SSE.600000".
  std::string symbol() const { return exchange_id + "." + instrument_id; }
  // Account key "|" symbol.
  std::string GetKey() const { return _user_key + "|" + symbol(); }
};

// Funds of one securities account in one currency; the currency completes the key, so each
// currency is its own record.
struct Account {
  std::string _user_key;
  std::string aux_key;
  std::string user_id;
  std::string currency;
  double available = 0.0;
  double available_his = 0.0;
  double buy_frozen_balance = 0.0;
  double buy_frozen_fee = 0.0;
  double buy_balance_today = 0.0;
  double buy_fee_today = 0.0;
  double sell_balance_today = 0.0;
  double sell_fee_today = 0.0;
  double deposit = 0.0;
  double withdraw = 0.0;
  double drawable = 0.0;
  double market_value = 0.0;
  double asset = 0.0;
  double asset_his = 0.0;
  double dividend_balance_today = 0.0;
  double cost = 0.0;
  double hold_profit = 0.0;
  double float_profit_today = 0.0;
  double real_profit_today = 0.0;
  double profit_today = 0.0;
  double profit_rate_today = 0.0;

  // Account key "|" currency.
  std::string GetKey() const { return _user_key + "|" + currency; }
};

// Login state of one securities account; complete when both flags are set.
struct LoginContent {
  std::string _user_key;
  std::string aux_key;
  bool ready_flag_1 = false;
  bool ready_flag_2 = false;

  // The account key alone, so the store keeps one login record per account.
  std::string GetKey() const { return _user_key; }
};

struct Bank {
  std::string _user_key;
  std::string aux_key;
  std::string bank_id;
  std::string bank_name;

  std::string GetKey() const { return _user_key + "|" + bank_id; }
};

struct TransferLog {
  std::string _user_key;
  std::string aux_key;
  // Written in decimal into the key: seq_no 7 of account "u1" gives "u1|7". Two logs with the same
  // number in one account share a key.
  int32_t seq_no = 0;
  int64_t datetime = 0;
  std::string currency;
  double amount = 0.0;
  int32_t error_id = 0;
  std::string error_msg;

  std::string GetKey() const { return _user_key + "|" + std::to_string(seq_no); }
};

struct Notice {
  std::string _user_key;
  std::string aux_key;
  std::string notice_id;
  std::string type;
  int32_t code = 0;
  std::string content;

  std::string GetKey() const { return _user_key + "|" + notice_id; }
};

}  // namespace security
}  // namespace ostrel
