/*
 * Defines how each command type is written as JSON and instantiates CommandJson for every concrete
 * type, which CommandOf::ToJson calls. Each DefineStruct first casts to its base and calls that
 * overload, so the output reads header, then user_key for trading commands, then the type's own
 * members in the order added. Values that are not plain members are turned into locals first: the
 * atomic state is loaded, the int16 is widened, the enum vector becomes ints and the set becomes a
 * vector. Secrets are written as "***", and access tokens are not written at all.
 */
#include <string>
#include <vector>

#include "record_store/command_serializer.h"

namespace rapid_serialize {
namespace {

using ostrel::CommandSerializer;

// Secrets never leave the process in clear.
void AddSecret(CommandSerializer* s, const char* key) {
  // Never reads the member: a local "***" goes under the key, so the key still appears while its
  // value stays hidden.
  std::string masked = "***";
  s->AddItem(masked, key);
}

void AddShort(CommandSerializer* s, int16_t value, const char* key) {
  // Widened to int before writing; an aux_flag of 5 is written as 5.
  int widened = value;
  s->AddItem(widened, key);
}

}  // namespace

void DefineStruct(CommandSerializer* s, ostrel::UserCommand& c) {
  s->AddItem(c.command_id, "command_id");
  s->AddItem(c.aux_code, "aux_code");
  s->AddItem(c.timeout_ms, "timeout_ms");
  // state is atomic; a plain snapshot of it is what gets written.
  int32_t state = c.state.load();
  s->AddItem(state, "state");
  s->AddItem(c.result_code, "result_code");
  s->AddItem(c.error_msg, "error_msg");
}

void DefineStruct(CommandSerializer* s, ostrel::future::FutureCommand& c) {
  // Header first, so user_key follows command_id through error_msg.
  DefineStruct(s, static_cast<ostrel::UserCommand&>(c));
  s->AddItem(c.user_key, "user_key");
}

void DefineStruct(CommandSerializer* s, ostrel::security::SecurityCommand& c) {
  DefineStruct(s, static_cast<ostrel::UserCommand&>(c));
  s->AddItem(c.user_key, "user_key");
}

void DefineStruct(CommandSerializer* s, ostrel::future::ReqLogin& c) {
  DefineStruct(s, static_cast<ostrel::future::FutureCommand&>(c));
  s->AddItem(c.backend, "backend");
  s->AddItem(c.user_name, "user_name");
  // Masked whatever the password holds, including an empty one.
  AddSecret(s, "password");
  s->AddItem(c.counter_broker_id, "counter_broker_id");
  s->AddItem(c.front_urls, "front_urls");
  s->AddItem(c.product_info, "product_info");
  s->AddItem(c.app_id, "app_id");
  // auth_code is masked the same way; access_token has no entry here.
  AddSecret(s, "auth_code");
  s->AddItem(c.relay_product_info, "relay_product_info");
  s->AddItem(c.front_url, "front_url");
  s->AddItem(c.broker_id, "broker_id");
}

void DefineStruct(CommandSerializer* s, ostrel::future::InsertOrder& c) {
  DefineStruct(s, static_cast<ostrel::future::FutureCommand&>(c));
  s->AddItem(c.exchange_id, "exchange_id");
  s->AddItem(c.instrument_id, "instrument_id");
  // aux_flag is int16_t, so it goes through AddShort.
  AddShort(s, c.aux_flag, "aux_flag");
  s->AddItem(c.aux_count, "aux_count");
  s->AddItem(c.direction, "direction");
  s->AddItem(c.offset, "offset");
  s->AddItem(c.volume, "volume");
  s->AddItem(c.price_type, "price_type");
  s->AddItem(c.aux_kind, "aux_kind");
  s->AddItem(c.limit_price, "limit_price");
  s->AddItem(c.volume_condition, "volume_condition");
  s->AddItem(c.time_condition, "time_condition");
  s->AddItem(c.unit_id, "unit_id");
  s->AddItem(c.order_id, "order_id");
}

void DefineStruct(CommandSerializer* s, ostrel::future::CancelOrder& c) {
  DefineStruct(s, static_cast<ostrel::future::FutureCommand&>(c));
  s->AddItem(c.order_id, "order_id");
}

void DefineStruct(CommandSerializer* s, ostrel::future::ConfirmSettlementInfo& c) {
  // The header and user_key are its whole layout.
  DefineStruct(s, static_cast<ostrel::future::FutureCommand&>(c));
}

void DefineStruct(CommandSerializer* s, ostrel::future::TransferMoney& c) {
  DefineStruct(s, static_cast<ostrel::future::FutureCommand&>(c));
  s->AddItem(c.amount, "amount");
  s->AddItem(c.is_deposit, "is_deposit");
}

void DefineStruct(CommandSerializer* s, ostrel::future::QueryMarginRate& c) {
  DefineStruct(s, static_cast<ostrel::future::FutureCommand&>(c));
  s->AddItem(c.exchange_id, "exchange_id");
  s->AddItem(c.instrument_id, "instrument_id");
}

void DefineStruct(CommandSerializer* s, ostrel::future::SetMarginRate& c) {
  DefineStruct(s, static_cast<ostrel::future::FutureCommand&>(c));
  s->AddItem(c.symbol, "symbol");
  s->AddItem(c.margin, "margin");
}

void DefineStruct(CommandSerializer* s, ostrel::future::SetCommissionRate& c) {
  DefineStruct(s, static_cast<ostrel::future::FutureCommand&>(c));
  s->AddItem(c.symbol, "symbol");
  s->AddItem(c.commissions, "commissions");
}

void DefineStruct(CommandSerializer* s, ostrel::security::ReqLogin& c) {
  DefineStruct(s, static_cast<ostrel::security::SecurityCommand&>(c));
  s->AddItem(c.backend, "backend");
  s->AddItem(c.user_name, "user_name");
  AddSecret(s, "password");
  s->AddItem(c.front_url, "front_url");
  s->AddItem(c.broker_id, "broker_id");
}

void DefineStruct(CommandSerializer* s, ostrel::security::InsertOrder& c) {
  DefineStruct(s, static_cast<ostrel::security::SecurityCommand&>(c));
  s->AddItem(c.order_id, "order_id");
  s->AddItem(c.exchange_id, "exchange_id");
  s->AddItem(c.instrument_id, "instrument_id");
  s->AddItem(c.direction, "direction");
  s->AddItem(c.price_type, "price_type");
  s->AddItem(c.volume, "volume");
  s->AddItem(c.limit_price, "limit_price");
}

void DefineStruct(CommandSerializer* s, ostrel::security::CancelOrder& c) {
  DefineStruct(s, static_cast<ostrel::security::SecurityCommand&>(c));
  s->AddItem(c.order_id, "order_id");
}

void DefineStruct(CommandSerializer* s, ostrel::md::SubscribeObjectInfo& c) {
  // Market-data commands build on UserCommand directly, so no user_key is written.
  DefineStruct(s, static_cast<ostrel::UserCommand&>(c));
  s->AddItem(c.request_id, "request_id");
  std::vector<int> classes;
  classes.reserve(c.ins_class.size());
  // ProductClass values are written as their integer codes.
  for (auto cls : c.ins_class) classes.push_back(static_cast<int>(cls));
  s->AddItem(classes, "ins_class");
  s->AddItem(c.symbols, "symbols");
  s->AddItem(c.exchange_ids, "exchange_ids");
  s->AddItem(c.product_ids, "product_ids");
  s->AddItem(c.expired, "expired");
  s->AddItem(c.has_night, "has_night");
  s->AddItem(c.query_time, "query_time");
}

void DefineStruct(CommandSerializer* s, ostrel::md::SubscribeOptionsByUnderlyingSymbol& c) {
  DefineStruct(s, static_cast<ostrel::UserCommand&>(c));
  s->AddItem(c.request_id, "request_id");
  s->AddItem(c.underlying_symbols, "underlying_symbols");
  s->AddItem(c.query_time, "query_time");
}

void DefineStruct(CommandSerializer* s, ostrel::md::SubscribeQuote& c) {
  DefineStruct(s, static_cast<ostrel::UserCommand&>(c));
  s->AddItem(c.request_id, "request_id");
  // Copied from the std::set, so the symbols come out sorted and without duplicates.
  std::vector<std::string> symbols(c.symbols.begin(), c.symbols.end());
  s->AddItem(symbols, "symbols");
}

void DefineStruct(CommandSerializer* s, ostrel::md::SubscribeChartLatest& c) {
  DefineStruct(s, static_cast<ostrel::UserCommand&>(c));
  s->AddItem(c.chart_id, "chart_id");
  s->AddItem(c.symbols, "symbols");
  s->AddItem(c.duration, "duration");
  s->AddItem(c.view_width, "view_width");
}

}  // namespace rapid_serialize

namespace ostrel {

// The command's layout writes its header and account key first, then its own members.
template <typename T>
std::string CommandJson(T& command) {
  // FromVar picks the DefineStruct overload for T's static type. NaN values, such as
  // SetMarginRate's default margin, are written in the kBare style.
  CommandSerializer serializer;
  serializer.FromVar(command);
  std::string out;
  serializer.ToString(&out, rapid_serialize::NanStyle::kBare);
  return out;
}

// The template is defined only in this file, so each type whose ToJson calls it needs a line here.
// A new command type also needs its DefineStruct, or linking fails.
template std::string CommandJson(future::ReqLogin&);
template std::string CommandJson(future::InsertOrder&);
template std::string CommandJson(future::CancelOrder&);
template std::string CommandJson(future::ConfirmSettlementInfo&);
template std::string CommandJson(future::TransferMoney&);
template std::string CommandJson(future::QueryMarginRate&);
template std::string CommandJson(future::SetMarginRate&);
template std::string CommandJson(future::SetCommissionRate&);
template std::string CommandJson(security::ReqLogin&);
template std::string CommandJson(security::InsertOrder&);
template std::string CommandJson(security::CancelOrder&);
template std::string CommandJson(md::SubscribeObjectInfo&);
template std::string CommandJson(md::SubscribeOptionsByUnderlyingSymbol&);
template std::string CommandJson(md::SubscribeQuote&);
template std::string CommandJson(md::SubscribeChartLatest&);

}  // namespace ostrel
