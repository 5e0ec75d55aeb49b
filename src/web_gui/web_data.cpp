/*
 * Writes the GUI document into a JSON tree through one DefineStruct overload per type, each
 * appending its members to the current object in call order. Record maps go through AddNodeMap,
 * which writes each node's latest version or null. Plain doubles go through AddNumber, where a
 * non-finite value becomes null, and position doubles through AddDoubleItem, where NaN is left
 * out. Enumerations become names from the tables below.
 */
#include "web_gui/web_data.h"

#include <cmath>

namespace Zelvar2 {

namespace {

// Names for the order and trade enumerations; a value missing from a table, such as offset 3 or
// status 0, is written as "".
const std::map<int32_t, const char*> kDirectionNames = {{0, "BUY"}, {1, "SELL"}, {2, "UNKNOWN"}};
const std::map<int32_t, const char*> kOffsetNames = {{0, "OPEN"}, {1, "CLOSE"}, {2, "CLOSETODAY"}, {6, "UNKNOWN"}};
const std::map<int32_t, const char*> kStatusNames = {{1, "ALIVE"}, {2, "FINISHED"}};

}  // namespace

// Only NaN is skipped; an infinite value still reaches AddNumber and is written as null.
void WebDataSerializer::AddDoubleItem(double value, const char* name) {
  if (std::isnan(value)) return;
  AddNumber(value, name);
}

void WebDataSerializer::AddNumber(double value, const char* name) {
  auto& alloc = document->GetAllocator();
  // A default-constructed value is JSON null and stays so unless the number is finite.
  rapid_serialize::Value v;
  if (std::isfinite(value)) v.SetDouble(value);
  // The name is copied into the document's allocator together with the value.
  current->AddMember(rapid_serialize::Value(name, alloc), v, alloc);
}

void WebDataSerializer::AddText(const std::string& value, const char* name) {
  // AddItem is handed a local copy, so `value` itself is only read.
  std::string copy = value;
  AddItem(copy, name);
}

void WebDataSerializer::AddEnumText(int32_t value, const char* name, const std::map<int32_t, const char*>& names) {
  auto it = names.find(value);
  AddText(it == names.end() ? std::string() : std::string(it->second), name);
}

template <class T>
void WebDataSerializer::AddNodeMap(ostrel::NodeMapOf<T>& nodes,
                                   const char* name) {
  auto& alloc = document->GetAllocator();
  rapid_serialize::Value object(rapidjson::kObjectType);
  // There is one member per map key, in the map's key order, and the key is copied with its
  // length. An empty node pointer or a node without a latest version leaves the entry null.
  for (const auto& [key, node] : nodes) {
    rapid_serialize::Value entry;
    if (node && node->latest) {
      // Written only: the field lists read the record and never change it.
      T& record = const_cast<T&>(*node->latest);
      Process(record, entry);
    }
    object.AddMember(rapid_serialize::Value(key.data(), static_cast<rapidjson::SizeType>(key.size()), alloc), entry,
                     alloc);
  }
  // An empty map still yields an empty object under `name`.
  current->AddMember(rapid_serialize::Value(name, alloc), object, alloc);
}

// The backtest clock is written under "_zelvar_backtest", not under "backtest".
void WebDataSerializer::DefineStruct(WebData& d) {
  AddItem(d.action, "action");
  AddItem(d.trade, "trade");
  AddItem(d.subscribed, "subscribed");
  AddItem(d.backtest, "_zelvar_backtest");
  AddItem(d.snapshots, "snapshots");
}

void WebDataSerializer::DefineStruct(Action& a) {
  AddItem(a.accounts, "accounts");
  AddItem(a.mode, "mode");
  AddItem(a.md_url_status, "md_url_status");
  AddItem(a.user_name, "user_name");
  AddItem(a.file_path, "file_path");
  AddItem(a.file_name, "file_name");
}

void WebDataSerializer::DefineStruct(ActionAccounts& a) {
  AddItem(a.md_url_status, "md_url_status");
  AddItem(a.account_key, "account_key");
  AddItem(a.account_name, "account_name");
  AddItem(a.account_id, "account_id");
  AddItem(a.account_type, "account_type");
}

void WebDataSerializer::DefineStruct(WebTrade& t) {
  // accounts is always written, even as {}, while the other three maps are left out when empty.
  AddNodeMap(t.accounts, "accounts");
  if (!t.positions.empty()) AddNodeMap(t.positions, "positions");
  if (!t.orders.empty()) AddNodeMap(t.orders, "orders");
  if (!t.trades.empty()) AddNodeMap(t.trades, "trades");
}

void WebDataSerializer::DefineStruct(WebBacktest& b) {
  AddItem(b.start_dt, "start_dt");
  AddItem(b.end_dt, "end_dt");
  AddItem(b.current_dt, "current_dt");
}

// The shape depends on type: 0 writes only the symbol text; 2 writes symbol and dur_nano; 1, and
// any other type, writes the symbol as a one-element array plus dur_nano, e.g.
// {"symbol":["ab"],"dur_nano":60000000000}.
void WebDataSerializer::DefineStruct(SubscribedContent& s) {
  if (s.type == 0) {
    AddItem(s.symbol, "symbol");
  } else if (s.type == 2) {
    AddItem(s.symbol, "symbol");
    AddItem(s.dur_nano, "dur_nano");
  } else {
    std::vector<std::string> symbols{s.symbol};
    AddItem(symbols, "symbol");
    AddItem(s.dur_nano, "dur_nano");
  }
}

void WebDataSerializer::DefineStruct(ostrel::future::Account& a) {
  AddText(a.currency, "currency");
  AddNumber(a.pre_balance, "pre_balance");
  AddNumber(a.balance, "balance");
  AddNumber(a.client_equity, "client_equity");
  AddNumber(a.available, "available");
  AddNumber(a.float_profit, "float_profit");
  AddNumber(a.position_profit, "position_profit");
  AddNumber(a.close_profit, "close_profit");
  AddNumber(a.frozen_margin, "frozen_margin");
  AddNumber(a.margin, "margin");
  AddNumber(a.frozen_commission, "frozen_commission");
  AddNumber(a.commission, "commission");
  AddNumber(a.frozen_premium, "frozen_premium");
  AddNumber(a.premium, "premium");
  AddNumber(a.deposit, "deposit");
  AddNumber(a.withdraw, "withdraw");
  AddNumber(a.risk_ratio, "risk_ratio");
}

void WebDataSerializer::DefineStruct(ostrel::future::Position& p) {
  // Per-side figures come from the a legs only, while the totals add both legs. With long_a
  // volume_his 2 and volume_today 1 and long_b volume_his 3, pos_long_his is 2, pos_long_today is
  // 1 and pos_long is 6.
  const auto& la = p.long_a;
  const auto& lb = p.long_b;
  const auto& sa = p.short_a;
  const auto& sb = p.short_b;
  AddText(p.exchange_id, "exchange_id");
  AddText(p.instrument_id, "instrument_id");
  int32_t pos_long_his = la.volume_his;
  int32_t pos_long_today = la.volume_today;
  int32_t pos_short_his = sa.volume_his;
  int32_t pos_short_today = sa.volume_today;
  AddItem(pos_long_his, "pos_long_his");
  AddItem(pos_long_today, "pos_long_today");
  AddItem(pos_short_his, "pos_short_his");
  AddItem(pos_short_today, "pos_short_today");
  AddDoubleItem(la.open_price, "open_price_long");
  AddDoubleItem(sa.open_price, "open_price_short");
  AddDoubleItem(la.open_cost, "open_cost_long");
  AddDoubleItem(sa.open_cost, "open_cost_short");
  AddDoubleItem(la.position_price, "position_price_long");
  AddDoubleItem(sa.position_price, "position_price_short");
  AddDoubleItem(la.position_cost, "position_cost_long");
  AddDoubleItem(sa.position_cost, "position_cost_short");
  AddDoubleItem(la.float_profit, "float_profit_long");
  AddDoubleItem(sa.float_profit, "float_profit_short");
  // A NaN in any of the four summands makes the sum NaN, so the total is left out.
  AddDoubleItem(la.float_profit + lb.float_profit + sa.float_profit + sb.float_profit, "float_profit");
  AddDoubleItem(la.position_profit, "position_profit_long");
  AddDoubleItem(sa.position_profit, "position_profit_short");
  AddDoubleItem(la.position_profit + lb.position_profit + sa.position_profit + sb.position_profit, "position_profit");
  int32_t pos_long = la.volume_his + la.volume_today + lb.volume_his + lb.volume_today;
  int32_t pos_short = sa.volume_his + sa.volume_today + sb.volume_his + sb.volume_today;
  AddItem(pos_long, "pos_long");
  AddItem(pos_short, "pos_short");
  AddDoubleItem(la.close_profit + lb.close_profit + sa.close_profit + sb.close_profit, "close_profit");
}

void WebDataSerializer::DefineStruct(ostrel::future::Order& o) {
  AddText(o.order_id, "order_id");
  AddText(o.exchange_order_id, "exchange_order_id");
  AddText(o.exchange_id, "exchange_id");
  AddText(o.instrument_id, "instrument_id");
  AddItem(o.volume_orign, "volume_orign");
  AddItem(o.volume_left, "volume_left");
  AddNumber(o.limit_price, "limit_price");
  AddItem(o.insert_date_time, "insert_date_time");
  AddText(o.last_msg, "last_msg");
  AddEnumText(o.direction, "direction", kDirectionNames);
  AddEnumText(o.offset, "offset", kOffsetNames);
  AddEnumText(o.status, "status", kStatusNames);
}

void WebDataSerializer::DefineStruct(ostrel::future::Trade& t) {
  AddText(t.order_id, "order_id");
  // The same exchange_trade_id is written under both "trade_id" and "exchange_trade_id".
  AddText(t.exchange_trade_id, "trade_id");
  AddText(t.exchange_trade_id, "exchange_trade_id");
  AddText(t.exchange_id, "exchange_id");
  AddText(t.instrument_id, "instrument_id");
  AddNumber(t.price, "price");
  AddItem(t.volume, "volume");
  AddNumber(t.commission, "commission");
  AddItem(t.trade_date_time, "trade_date_time");
  AddEnumText(t.direction, "direction", kDirectionNames);
  AddEnumText(t.offset, "offset", kOffsetNames);
}

void WebDataSerializer::DefineStruct(ProfitReport& r) {
  AddNumber(r.annual_yield, "annual_yield");
  AddItem(r.start_date, "start_date");
  AddItem(r.end_date, "end_date");
  AddNumber(r.start_balance, "start_balance");
  AddItem(r.open_times, "open_times");
  AddItem(r.close_times, "close_times");
  AddItem(r.finished, "finished");
  AddNumber(r.balance, "balance");
  AddNumber(r.commission, "commission");
  AddNumber(r.init_balance, "init_balance");
  AddNumber(r.loss_value, "loss_value");
  AddNumber(r.loss_volumes, "loss_volumes");
  AddNumber(r.max_drawdown, "max_drawdown");
  AddNumber(r.profit_loss_ratio, "profit_loss_ratio");
  AddNumber(r.profit_value, "profit_value");
  AddNumber(r.profit_volumes, "profit_volumes");
  AddNumber(r.ror, "ror");
  AddNumber(r.sharpe_ratio, "sharpe_ratio");
  // sharpe_ratio is written a second time under "sharpe_ratio1".
  AddNumber(r.sharpe_ratio, "sharpe_ratio1");
  AddNumber(r.winning_rate, "winning_rate");
  // punchline is written under "zelvar_punchline".
  AddItem(r.punchline, "zelvar_punchline");
}

}  // namespace Zelvar2
