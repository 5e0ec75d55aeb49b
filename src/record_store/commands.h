#pragma once

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "ostrel/enums.h"
#include "ostrel/user_command.h"

namespace ostrel {

// Time-outs and header values the senders set where a command needs them.
constexpr int32_t kCommandTimeoutMs = 10000;  // every command as made
constexpr int32_t kLoginTimeoutMs = 30000;    // logins and the start-up instrument subscription
constexpr int32_t kMarginRateQueryAuxCode = -1;

// JSON text of a command (compact; secrets written as "***"). Defined for every command type.
template <typename T>
std::string CommandJson(T& command);

// Command T with code N over its base part (the header, with the account key for trading
// commands).
template <typename Base, typename T, int32_t N>
struct CommandOf : Base {
  static constexpr int32_t kCode = N;
  CommandOf() : Base(N) {}
  std::string ToJson() override { return CommandJson(static_cast<T&>(*this)); }
};

// Market-data commands: the header and the command's own members.
template <typename T, int32_t N>
using CommandT = CommandOf<UserCommand, T, N>;

namespace future {

struct FutureCommand : UserCommand {
  using UserCommand::UserCommand;
  std::string user_key;  // the account the command is for
};

template <typename T, int32_t N>
using FutureCommandT = CommandOf<FutureCommand, T, N>;

struct ReqLogin : FutureCommandT<ReqLogin, 1> {
  int32_t backend = 0;  // 0 counter, 3 relay / simulated-trading service, 4 local simulation, 5 asset manager
  std::string user_name;
  std::string password;
  std::string counter_broker_id;
  std::vector<std::string> front_urls;
  std::string product_info;
  std::string app_id;
  std::string auth_code;
  std::string relay_product_info;
  std::string front_url;
  std::string broker_id;
  std::string access_token;  // the logged-in user's token (kept out of the command's JSON)
};

struct InsertOrder : FutureCommandT<InsertOrder, 3> {
  std::string exchange_id;
  std::string instrument_id;
  int16_t aux_flag = 0;
  int32_t aux_count = 1;
  int32_t direction = 2;  // Direction::INVALID
  int32_t offset = 6;     // Offset::INVALID
  int32_t volume = 0;
  int32_t price_type = 4;  // PriceType::INVALID
  int32_t aux_kind = 0;
  double limit_price = 0.0;
  int32_t volume_condition = 0;  // OrderVolumeCondition::ANY
  int32_t time_condition = 3;    // OrderTimeCondition::GFD
  int32_t unit_id = 0;
  std::string order_id;  // filled by the core with the new order's id
};

struct CancelOrder : FutureCommandT<CancelOrder, 4> {
  std::string order_id;
};

struct ConfirmSettlementInfo : FutureCommandT<ConfirmSettlementInfo, 6> {};

struct TransferMoney : FutureCommandT<TransferMoney, 11> {
  double amount = 0.0;
  bool is_deposit = false;
};

// Sent with aux_code kMarginRateQueryAuxCode.
struct QueryMarginRate : FutureCommandT<QueryMarginRate, 13> {
  std::string exchange_id;
  std::string instrument_id;
};

struct SetMarginRate : FutureCommandT<SetMarginRate, 30> {
  std::string symbol;
  double margin = std::numeric_limits<double>::quiet_NaN();
};

struct SetCommissionRate : FutureCommandT<SetCommissionRate, 31> {
  std::string symbol;
  // [0] OPEN, [1] CLOSE, [2] CLOSETODAY
  std::vector<double> commissions = std::vector<double>(3, std::numeric_limits<double>::quiet_NaN());
};

}  // namespace future

namespace security {

struct SecurityCommand : UserCommand {
  using UserCommand::UserCommand;
  std::string user_key;  // the account the command is for
};

template <typename T, int32_t N>
using SecurityCommandT = CommandOf<SecurityCommand, T, N>;

struct ReqLogin : SecurityCommandT<ReqLogin, 10001> {
  int32_t backend = 0;  // 1 simulated-trading service
  std::string user_name;
  std::string password;
  std::string front_url;
  std::string broker_id;
  std::string access_token;  // the logged-in user's token (kept out of the command's JSON)
};

struct InsertOrder : SecurityCommandT<InsertOrder, 10002> {
  std::string order_id;  // filled by the core with the new order's id
  std::string exchange_id;
  std::string instrument_id;
  int32_t direction = 2;   // neither BUY nor SELL until set
  int32_t price_type = 2;  // neither LIMIT nor ANY until set
  int32_t volume = 0;
  double limit_price = std::numeric_limits<double>::quiet_NaN();
};

struct CancelOrder : SecurityCommandT<CancelOrder, 10003> {
  std::string order_id;
};

}  // namespace security

namespace md {

// Three-way selection flags of SubscribeObjectInfo carry 2 for "no selection".
struct SubscribeObjectInfo : CommandT<SubscribeObjectInfo, 20001> {
  std::string request_id;
  std::vector<ProductClass> ins_class;
  std::vector<std::string> symbols;
  std::vector<std::string> exchange_ids;
  std::vector<std::string> product_ids;
  int32_t expired = 2;
  int32_t has_night = 2;
  int64_t query_time = -1;  // -1 live; the core's clock in a backtest
};

struct SubscribeOptionsByUnderlyingSymbol : CommandT<SubscribeOptionsByUnderlyingSymbol, 20002> {
  std::string request_id;
  std::vector<std::string> underlying_symbols;
  int64_t query_time = -1;
};

struct SubscribeQuote : CommandT<SubscribeQuote, 20003> {
  std::string request_id;
  std::set<std::string> symbols;  // every subscribed quote symbol, in order
};

struct SubscribeChartLatest : CommandT<SubscribeChartLatest, 20004> {
  std::string chart_id;
  std::vector<std::string> symbols;
  int64_t duration = 0;  // bar length in ns; 0 for ticks
  int32_t view_width = 0;
};

}  // namespace md
}  // namespace ostrel
