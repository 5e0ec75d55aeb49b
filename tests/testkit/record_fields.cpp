/*
 * Registers pybind11 helpers that build ostrel::ContentNode record nodes from Python dicts for
 * tests. For each of nine record kinds, a static table maps each member name to a setter that
 * casts the Python value to that member's declared type. Fill applies a dict through such a table,
 * and Version turns None or a dict into one immutable record version. ByName picks the kind from a
 * type string, and ByObject picks it from whichever node type the Python object casts to.
 * make_record creates the node; set_version and hand_out then act on a node that make_record
 * returned.
 */
#include "record_fields.h"

#include <pybind11/stl.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "record_store/record_types.h"
#include "records/trading_status.h"

namespace py = pybind11;

namespace testkit {
namespace {

// A setter assigns one member. If the Python value does not cast, pybind11's cast error reaches
// the caller.
template <typename R>
using Setter = std::function<void(R&, py::handle)>;
// Maps a member name to its setter. Fill looks keys up here.
template <typename R>
using Fields = std::map<std::string, Setter<R>>;

// Uses the stringized member name as the key and casts to the member's decayed declared type. A
// member declared as double therefore takes v.cast<double>().
#define ZV_F(name) \
  {#name, [](R& r, py::handle v) { r.name = v.cast<std::decay_t<decltype(r.name)>>(); }}

// Applies the dict's entries in its iteration order. The first unknown key raises ValueError, and
// any members set before it stay set. Members the dict does not name keep their default values.
template <typename R>
void Fill(R& record, const py::dict& values, const Fields<R>& fields, const char* type) {
  for (const auto& [key, value] : values) {
    const std::string name = py::str(key);
    auto it = fields.find(name);
    if (it == fields.end()) throw py::value_error(std::string(type) + " has no settable member " + name);
    it->second(record, value);
  }
}

// None links no node (nullptr). Any other object must cast to the node of T, or a cast error is
// raised.
template <typename T>
std::shared_ptr<ostrel::ContentNode<T>> NodeOf(py::handle obj) {
  if (obj.is_none()) return nullptr;
  return obj.cast<std::shared_ptr<ostrel::ContentNode<T>>>();
}

// One table serves all four position blocks through ZV_BLOCK. The static is built on the first
// call.
const Fields<ostrel::future::SubPosition>& SubPositionFields() {
  using R = ostrel::future::SubPosition;
  static const Fields<R> f = {
      ZV_F(volume_yd),     ZV_F(volume_today),   ZV_F(volume_his),     ZV_F(volume_frozen_today),
      ZV_F(volume_frozen_his), ZV_F(open_price), ZV_F(float_profit),   ZV_F(position_price),
      ZV_F(position_profit), ZV_F(close_profit), ZV_F(margin),         ZV_F(market_value),
      ZV_F(open_cost),     ZV_F(position_cost)};
  return f;
}

// The value must be a dict, or v.cast throws. It is filled into the existing block, so members it
// does not name stay as they were.
#define ZV_BLOCK(name) \
  {#name, [](R& r, py::handle v) { Fill(r.name, v.cast<py::dict>(), SubPositionFields(), "SubPosition"); }}

// Only the specializations below are defined, so asking for any other type fails to link.
template <typename R>
const Fields<R>& FieldsOf();

template <>
const Fields<ostrel::md::Instrument>& FieldsOf() {
  using R = ostrel::md::Instrument;
  static const Fields<R> f = {
      ZV_F(exchange_id), ZV_F(ins_class), ZV_F(trading_time_day), ZV_F(trading_time_night), ZV_F(symbol),
      ZV_F(instrument_id), ZV_F(instrument_name), ZV_F(price_tick), ZV_F(price_decs), ZV_F(expired),
      ZV_F(volume_multiple), ZV_F(max_market_order_volume), ZV_F(max_limit_order_volume), ZV_F(expire_datetime),
      ZV_F(last_exercise_datetime), ZV_F(option_class), ZV_F(strike_price), ZV_F(exercise_type),
      ZV_F(delivery_year), ZV_F(delivery_month), ZV_F(product_id), ZV_F(margin), ZV_F(commission),
      ZV_F(datetime), ZV_F(ask_price), ZV_F(ask_volume), ZV_F(bid_price), ZV_F(bid_volume), ZV_F(last_price),
      ZV_F(highest), ZV_F(lowest), ZV_F(amount), ZV_F(volume), ZV_F(open_interest), ZV_F(pre_open_interest),
      ZV_F(pre_close), ZV_F(open), ZV_F(close), ZV_F(upper_limit), ZV_F(lower_limit), ZV_F(average),
      ZV_F(pre_settlement), ZV_F(settlement),
      // a key, or (key, linked Quote or None)
      {"underlying_symbol", [](R& r, py::handle v) {
         // A tuple gives (key, node). The node is cast as a ContentNode of Instrument itself, and
         // None links nothing.
         if (py::isinstance<py::tuple>(v)) {
           auto t = v.cast<py::tuple>();
           r.underlying_symbol.key = t[0].cast<std::string>();
           r.underlying_symbol.node = NodeOf<R>(t[1]);
         } else {
           // A plain string sets only the key and leaves the node as the record had it.
           r.underlying_symbol.key = v.cast<std::string>();
         }
       }}};
  return f;
}

template <>
const Fields<ostrel::future::Order>& FieldsOf() {
  using R = ostrel::future::Order;
  static const Fields<R> f = {
      ZV_F(_user_key), ZV_F(investor_id), ZV_F(user_id), ZV_F(exchange_id), ZV_F(instrument_id), ZV_F(order_id),
      ZV_F(direction), ZV_F(offset), ZV_F(price_type), ZV_F(limit_price), ZV_F(volume_orign), ZV_F(volume_left),
      ZV_F(volume_condition), ZV_F(time_condition), ZV_F(status), ZV_F(exchange_order_id),
      ZV_F(insert_date_time), ZV_F(last_msg), ZV_F(unit_id), ZV_F(trade_price),
      // a list of (key, linked Trade or None)
      {"trades", [](R& r, py::handle v) {
         // Clearing first makes an assignment replace the trade list rather than add to it.
         r.trades.clear();
         for (auto item : v) {
           auto t = item.cast<py::tuple>();
           // Each item must be a tuple of (key string, Trade node or None).
           r.trades.insert({t[0].cast<std::string>(), NodeOf<ostrel::future::Trade>(t[1])});
         }
       }}};
  return f;
}

template <>
const Fields<ostrel::future::Trade>& FieldsOf() {
  using R = ostrel::future::Trade;
  static const Fields<R> f = {ZV_F(_user_key), ZV_F(user_id), ZV_F(exchange_trade_id), ZV_F(exchange_id),
                              ZV_F(instrument_id), ZV_F(order_id), ZV_F(direction), ZV_F(offset), ZV_F(volume),
                              ZV_F(price), ZV_F(trade_date_time), ZV_F(commission), ZV_F(unit_id)};
  return f;
}

template <>
const Fields<ostrel::future::Account>& FieldsOf() {
  using R = ostrel::future::Account;
  static const Fields<R> f = {
      ZV_F(_user_key), ZV_F(investor_id), ZV_F(currency), ZV_F(pre_balance), ZV_F(deposit), ZV_F(withdraw),
      ZV_F(close_profit), ZV_F(commission), ZV_F(premium), ZV_F(position_profit), ZV_F(float_profit),
      ZV_F(client_equity), ZV_F(balance), ZV_F(margin), ZV_F(frozen_margin), ZV_F(frozen_commission),
      ZV_F(frozen_premium), ZV_F(available), ZV_F(risk_ratio), ZV_F(market_value), ZV_F(unit_id)};
  return f;
}

template <>
const Fields<ostrel::future::Position>& FieldsOf() {
  using R = ostrel::future::Position;
  // The four position blocks are each filled through the SubPosition table, as nested dicts.
  static const Fields<R> f = {ZV_F(_user_key),     ZV_F(investor_id),  ZV_F(exchange_id), ZV_F(instrument_id),
                              ZV_F(last_price),    ZV_F(unit_id),      ZV_BLOCK(long_a),  ZV_BLOCK(long_b),
                              ZV_BLOCK(short_a),   ZV_BLOCK(short_b)};
  return f;
}

template <>
const Fields<ostrel::security::Account>& FieldsOf() {
  using R = ostrel::security::Account;
  static const Fields<R> f = {
      ZV_F(_user_key), ZV_F(user_id), ZV_F(currency), ZV_F(available), ZV_F(available_his),
      ZV_F(buy_frozen_balance), ZV_F(buy_frozen_fee), ZV_F(buy_balance_today), ZV_F(buy_fee_today),
      ZV_F(sell_balance_today), ZV_F(sell_fee_today), ZV_F(deposit), ZV_F(withdraw), ZV_F(drawable),
      ZV_F(market_value), ZV_F(asset), ZV_F(asset_his), ZV_F(dividend_balance_today), ZV_F(cost),
      ZV_F(hold_profit), ZV_F(float_profit_today), ZV_F(real_profit_today), ZV_F(profit_today),
      ZV_F(profit_rate_today)};
  return f;
}

template <>
const Fields<ostrel::security::Position>& FieldsOf() {
  using R = ostrel::security::Position;
  static const Fields<R> f = {
      ZV_F(_user_key), ZV_F(user_id), ZV_F(exchange_id), ZV_F(instrument_id), ZV_F(create_date),
      ZV_F(volume_his), ZV_F(volume), ZV_F(last_price), ZV_F(buy_volume_today), ZV_F(buy_balance_today),
      ZV_F(buy_fee_today), ZV_F(sell_volume_today), ZV_F(sell_balance_today), ZV_F(sell_fee_today),
      ZV_F(shared_volume_today), ZV_F(devidend_balance_today), ZV_F(buy_volume_his), ZV_F(buy_balance_his),
      ZV_F(buy_fee_his), ZV_F(sell_volume_his), ZV_F(sell_balance_his), ZV_F(sell_fee_his), ZV_F(cost_his),
      ZV_F(cost), ZV_F(market_value_his), ZV_F(market_value), ZV_F(float_profit_today),
      ZV_F(real_profit_today), ZV_F(profit_today), ZV_F(profit_rate_today), ZV_F(hold_profit),
      ZV_F(real_profit_total), ZV_F(real_profit_total_his), ZV_F(profit_total), ZV_F(profit_rate_total),
      ZV_F(unit_id)};
  return f;
}

template <>
const Fields<ostrel::security::Order>& FieldsOf() {
  using R = ostrel::security::Order;
  static const Fields<R> f = {ZV_F(_user_key), ZV_F(user_id), ZV_F(exchange_id), ZV_F(instrument_id),
                              ZV_F(order_id), ZV_F(direction), ZV_F(volume_orign), ZV_F(price_type),
                              ZV_F(limit_price), ZV_F(insert_date_time), ZV_F(status), ZV_F(volume_left),
                              ZV_F(status_msg), ZV_F(unit_id)};
  return f;
}

template <>
const Fields<ostrel::security::Trade>& FieldsOf() {
  using R = ostrel::security::Trade;
  static const Fields<R> f = {ZV_F(_user_key), ZV_F(user_id), ZV_F(trade_id), ZV_F(exchange_id),
                              ZV_F(instrument_id), ZV_F(order_id), ZV_F(exchange_trade_id), ZV_F(direction),
                              ZV_F(volume), ZV_F(price), ZV_F(fee), ZV_F(trade_date_time), ZV_F(unit_id)};
  return f;
}

#undef ZV_F
#undef ZV_BLOCK

// One version: None -> empty, a dict -> a default record with those members set.
template <typename T>
std::shared_ptr<const T> Version(py::handle spec, const char* type) {
  // The result is a fresh default record with the named members set, held as shared_ptr<const T>.
  // None gives a null version, meaning that version is empty.
  if (spec.is_none()) return nullptr;
  if (!py::isinstance<py::dict>(spec)) throw py::type_error("a record version is None or a dict");
  auto record = std::make_shared<T>();
  Fill(*record, spec.cast<py::dict>(), FieldsOf<T>(), type);
  return record;
}

using Kinds = std::tuple<ostrel::md::Instrument, ostrel::future::Order, ostrel::future::Trade,
                         ostrel::future::Account, ostrel::future::Position, ostrel::security::Account,
                         ostrel::security::Position, ostrel::security::Order, ostrel::security::Trade>;
constexpr const char* kKindNames[] = {"md.Instrument",    "future.Order",      "future.Trade",
                                      "future.Account",   "future.Position",   "security.Account",
                                      "security.Position", "security.Order",   "security.Trade"};

// Calls f.template operator()<T>(name) for the kind named `type`.
template <typename F, size_t I = 0>
py::object ByName(const std::string& type, F&& f) {
  // No name matched, so ValueError.
  if constexpr (I == std::tuple_size_v<Kinds>) {
    throw py::value_error("no record class for " + type);
  } else {
    // A null T* serves only as a type tag. The generic lambda recovers T from it with
    // remove_pointer.
    if (type == kKindNames[I]) return f(static_cast<std::tuple_element_t<I, Kinds>*>(nullptr), kKindNames[I]);
    return ByName<F, I + 1>(type, std::forward<F>(f));
  }
}

// Calls f(node) with the node behind a record object of any kind.
template <typename F, size_t I = 0>
py::object ByObject(py::handle obj, F&& f) {
  if constexpr (I == std::tuple_size_v<Kinds>) {
    throw py::type_error("not a record object");
  } else {
    using T = std::tuple_element_t<I, Kinds>;
    // Cast without implicit conversion (false). The first kind whose node type accepts obj wins.
    py::detail::make_caster<std::shared_ptr<ostrel::ContentNode<T>>> caster;
    // None is never loaded here, so it falls through to the TypeError.
    if (!obj.is_none() && caster.load(obj, false)) {
      return f(py::detail::cast_op<std::shared_ptr<ostrel::ContentNode<T>>>(caster), kKindNames[I]);
    }
    return ByObject<F, I + 1>(obj, std::forward<F>(f));
  }
}

}  // namespace

void BindRecordFields(py::module_& m) {
  m.def(
      "make_record",
      [](const std::string& type, py::object latest, py::object snapshot, py::object prev_snapshot) {
        // The type string selects the kind, and each version argument goes through Version.
        return ByName(type, [&](auto* tag, const char* name) -> py::object {
          using T = std::remove_pointer_t<decltype(tag)>;
          auto node = std::make_shared<ostrel::ContentNode<T>>();
          node->latest = Version<T>(latest, name);
          // prev starts as the same pointer as latest.
          node->prev = node->latest;
          // Only the exact string "latest" shares the pointer. Any other string goes to Version,
          // which raises TypeError because it is not a dict.
          const bool share = py::isinstance<py::str>(snapshot) && snapshot.cast<std::string>() == "latest";
          node->snapshot = share ? node->latest : Version<T>(snapshot, name);
          node->prev_snapshot = Version<T>(prev_snapshot, name);
          // prev_update gets the same pointer as prev_snapshot.
          node->prev_update = node->prev_snapshot;  // one update ago, as the getters read it
          return py::cast(node);
        });
      },
      py::arg("type"), py::arg("latest") = py::none(), py::arg("snapshot") = py::none(),
      py::arg("prev_snapshot") = py::none(),
      "A record node of `type` (\"md.Instrument\", \"future.Order\", ... \"security.Trade\") as zelvar2's "
      "class for it. Each version is None or a dict of the record's member names (SubPosition blocks as "
      "dicts; underlying_symbol a key or (key, Quote); trades a list of (key, Trade)); snapshot=\"latest\" "
      "shares the latest version; prev_snapshot is the version one update ago (prev_update too).");
  m.def(
      "set_version",
      [](py::object obj, const std::string& which, py::object spec) {
        return ByObject(obj, [&](auto node, const char* name) -> py::object {
          using T = typename std::remove_const_t<typename decltype(node->latest)::element_type>;
          // The version is built before `which` is checked. A bad spec therefore raises its own
          // error first, and the node is left unchanged on any error.
          auto version = Version<T>(spec, name);
          if (which == "latest") {
            node->latest = version;
          } else if (which == "snapshot") {
            node->snapshot = version;
          } else if (which == "prev_snapshot") {
            node->prev_snapshot = version;
            // prev_snapshot and prev_update are kept equal, as make_record sets them.
            node->prev_update = version;
          } else {
            throw py::value_error("a version is latest, snapshot or prev_snapshot");
          }
          return py::none();
        });
      },
      py::arg("obj"), py::arg("which"), py::arg("fields"),
      "Replaces one version (latest, snapshot, prev_snapshot) of the node behind a record object.");
  m.def(
      "hand_out",
      [](py::object obj) {
        // Casts the node found for obj back to Python, using the kind whose caster accepted it.
        return ByObject(obj, [](auto node, const char*) -> py::object { return py::cast(node); });
      },
      py::arg("obj"), "The node behind a record object handed out again, as the module's getters do.");
  m.def(
      "trading_status",
      [](const std::string& symbol) {
        // Only symbol is set. Every other member keeps its default.
        auto s = std::make_shared<TradingStatus>();
        s->symbol = symbol;
        return s;
      },
      py::arg("symbol"), "A new trading-status entry, as the worker creates one for a requested symbol.");
  m.def(
      "set_trade_status",
      [](const std::shared_ptr<TradingStatus>& s, const std::string& status) { s->trade_status = status; },
      py::arg("status_obj"), py::arg("text"), "Sets the status text in place, as the worker does.");
}

}  // namespace testkit
