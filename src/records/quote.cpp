// Quote: one instrument's contract terms and live quote.

#include <cstdint>

#include "common/common.h"
#include "common/field_mapping.h"
#include "ostrel/time.h"
#include "records/record_bindings.h"
#include "records/record_class.h"

namespace Zelvar2 {
namespace {

using ostrel::md::Instrument;
using records::Holder;
using records::Node;
using records::RecordClass;

// Default text of datetime and _get_datetime when the version read is missing.
constexpr const char* kTimeZeroText = "1970-01-01 08:00:00.000000";

template <int I> double AskPrice(const Instrument& r) { return r.ask_price[I]; }
template <int I> int32_t AskVolume(const Instrument& r) { return r.ask_volume[I]; }
template <int I> double BidPrice(const Instrument& r) { return r.bid_price[I]; }
template <int I> int32_t BidVolume(const Instrument& r) { return r.bid_volume[I]; }

// Nanoseconds since the epoch as float seconds: 1500000000 ns gives 1.5.
double Seconds(int64_t ns) { return static_cast<double>(ns) / 1e9; }
double ExpireSeconds(const Instrument& r) { return Seconds(r.expire_datetime); }
double LastExerciseSeconds(const Instrument& r) { return Seconds(r.last_exercise_datetime); }
std::string DateTimeText(const Instrument& r) { return EpochNanoToHumanTime(r.datetime); }
const std::string& UnderlyingKey(const Instrument& r) { return r.underlying_symbol.key; }
const char* InsClassName(const Instrument& r) {
  return g_ins_class.Name(static_cast<ostrel::md::ProductClass>(r.ins_class));
}
// Code 2 gives PUT and every other code gives CALL; the property's default "CALL" is also what any
// code other than 2 gives.
const char* OptionClassName(const Instrument& r) { return r.option_class == 2 ? "PUT" : "CALL"; }
// Code 2 gives "E"; any other code gives "A".
const char* ExerciseTypeName(const Instrument& r) { return r.exercise_type == 2 ? "E" : "A"; }

// Days from the core's clock to the last trading time, plus one, truncated toward zero.
int32_t ExpireRestDays(const Instrument& r) {
  // The clock is read on every access, so the value can change while the record stays the same.
  const int64_t now = ostrel::NowAsEpochNano();
  int64_t diff = 0;
  double days;
  // If expire_datetime minus now overflows int64, the difference is taken in long double instead,
  // which still gives a finite day count for the clamps below.
  if (__builtin_sub_overflow(r.expire_datetime, now, &diff)) {
    days = (static_cast<long double>(r.expire_datetime) - now) / 1e9L / 86400.0L;
  } else {
    days = static_cast<double>(diff) / 1e9 / 86400.0;
  }
  // The added day makes an expiry later today count as 1: 12 hours ahead gives 0.5 + 1 = 1.5,
  // truncated to 1; 12 hours past gives 0.5, truncated to 0; 2 days past gives -1.
  days += 1.0;
  // The clamps run before the cast, since converting a double outside the int32 range is
  // undefined.
  if (days >= 2147483647.0) return INT32_MAX;
  if (days <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(days);
}

py::list Periods(const std::vector<std::vector<std::string>>& periods) {
  py::list out;
  for (const auto& p : periods) {
    py::list period;
    // Each period keeps at most its first two strings; a shorter period gives a shorter list, and
    // an empty one gives an empty list.
    for (size_t i = 0; i < p.size() && i < 2; ++i) period.append(records::Text(p[i]));
    out.append(period);
  }
  return out;
}

}  // namespace

void BindingQuote(py::module_& m) {
  RecordClass<Instrument> c(m, "Quote");
  // identification and order book
  c.Field("exchange_id", "交易所代码.", &Instrument::exchange_id);
  c.Field("symbol", "合约代码.", &Instrument::symbol);
  c.Field("last_price", "最新价.", &Instrument::last_price);
  c.Field("ask_price1", "卖一价.", &AskPrice<0>);
  c.Field("ask_price2", "卖二价.", &AskPrice<1>);
  c.Field("ask_price3", "卖三价.", &AskPrice<2>);
  c.Field("ask_price4", "卖四价.", &AskPrice<3>);
  c.Field("ask_price5", "卖五价.", &AskPrice<4>);
  c.Field("ask_volume1", "卖一量.", &AskVolume<0>);
  c.Field("ask_volume2", "卖二量.", &AskVolume<1>);
  c.Field("ask_volume3", "卖三量.", &AskVolume<2>);
  c.Field("ask_volume4", "卖四量.", &AskVolume<3>);
  c.Field("ask_volume5", "卖五量.", &AskVolume<4>);
  c.Field("bid_price1", "买一价.", &BidPrice<0>);
  c.Field("bid_price2", "买二价.", &BidPrice<1>);
  c.Field("bid_price3", "买三价.", &BidPrice<2>);
  c.Field("bid_price4", "买四价.", &BidPrice<3>);
  c.Field("bid_price5", "买五价.", &BidPrice<4>);
  c.Field("bid_volume1", "买一量.", &BidVolume<0>);
  c.Field("bid_volume2", "买二量.", &BidVolume<1>);
  c.Field("bid_volume3", "买三量.", &BidVolume<2>);
  c.Field("bid_volume4", "买四量.", &BidVolume<3>);
  c.Field("bid_volume5", "买五量.", &BidVolume<4>);
  // daily statistics
  c.Field("highest", "当日最高价.", &Instrument::highest);
  c.Field("lowest", "当日最低价.", &Instrument::lowest);
  c.Field("open", "当日开盘价.", &Instrument::open);
  c.Field("close", "当日收盘价.", &Instrument::close);
  c.Field("average", "当日均价.", &Instrument::average);
  c.Field("volume", "成交量.", &Instrument::volume);
  c.Field("amount", "成交额.", &Instrument::amount);
  c.Field("open_interest", "持仓量.", &Instrument::open_interest);
  c.Field("settlement", "结算价.", &Instrument::settlement);
  c.Field("upper_limit", "涨停价.", &Instrument::upper_limit);
  c.Field("lower_limit", "跌停价.", &Instrument::lower_limit);
  c.Field("pre_open_interest", "昨持仓量.", &Instrument::pre_open_interest);
  c.Field("pre_settlement", "昨结算价.", &Instrument::pre_settlement);
  c.Field("pre_close", "昨收盘价.", &Instrument::pre_close);
  // contract terms
  c.Field("price_tick", "合约价格变动单位.", &Instrument::price_tick);
  c.Field("price_decs", "合约价格小数位数.", &Instrument::price_decs);
  // volume_multiple falls back to 0.0 when no version exists, not to the NaN that other double
  // fields get.
  c.Field("volume_multiple", "合约乘数.", &Instrument::volume_multiple, 0.0);
  c.Field("max_limit_order_volume", "最大限价单手数.", &Instrument::max_limit_order_volume);
  c.Field("max_market_order_volume", "最大市价单手数.", &Instrument::max_market_order_volume);
  c.Field("strike_price", "行权价.", &Instrument::strike_price);
  c.Field("instrument_id", "合约代码.", &Instrument::symbol);  // the symbol, not the exchange's code
  c.Field("instrument_name", "合约中文名.", &Instrument::instrument_name);
  c.Field("expired", "合约是否已下市.", &Instrument::expired);
  c.Field("delivery_year", "期货交割日年份，只对期货品种有效.", &Instrument::delivery_year);
  c.Field("delivery_month", "期货交割日月份，只对期货品种有效.", &Instrument::delivery_month);
  c.Field("product_id", "品种代码.", &Instrument::product_id);
  c.Field("margin", "预估单手保证金.", &Instrument::margin);
  c.Field("commission", "预估单手手续费.", &Instrument::commission);
  // derived instrument fields
  const auto snapshot = &Node<Instrument>::snapshot;
  c.Property("expire_rest_days", "获取当前时间到下市时间之间的天数", &ExpireRestDays);
  // _key is the symbol itself, read from latest, and has no _get__key.
  c.Property("_key", "行情对象在 Zelvar2 内部的唯一索引", &Instrument::symbol);
  // This returns the link's stored key from latest; _get_underlying_symbol below instead follows
  // the link to the underlying's own record.
  c.Property("underlying_symbol", "主力合约.", &UnderlyingKey);
  // expire_datetime reads snapshot and gives 0.0 when there is none, while expire_rest_days above
  // reads latest.
  c.Property("expire_datetime", "最后交易时间.", &ExpireSeconds, 0.0, snapshot);
  c.cls().def_property_readonly("trading_time", py::cpp_function(
      [](const Holder<Instrument>& node) -> py::dict {
        py::dict out;
        // A missing node or snapshot gives an empty dict with neither a "day" nor a "night" key.
        if (!node) return out;
        const std::shared_ptr<const Instrument> v = node->snapshot;
        if (!v) return out;
        out["day"] = Periods(v->trading_time_day);
        out["night"] = Periods(v->trading_time_night);
        return out;
      }, py::is_method(c.cls())));
  // Registered as a Property alone; _get_datetime is added at the end with the same default.
  c.Property("datetime", nullptr, &DateTimeText, kTimeZeroText);
  c.Property("ins_class", nullptr, &InsClassName, "", snapshot);
  c.Property("last_exercise_datetime", nullptr, &LastExerciseSeconds, records::kNaN, snapshot);
  c.Property("option_class", nullptr, &OptionClassName, "CALL", snapshot);
  c.Property("exercise_type", nullptr, &ExerciseTypeName, "A", snapshot);
  // The underlying's symbol as its own record shows it, the link taken from the version read.
  c.cls().def("_get_underlying_symbol", [](const Holder<Instrument>& node, bool prev) -> py::str {
    if (node) {
      const std::shared_ptr<const Instrument> v = prev ? node->PrevUpdate() : node->snapshot;
      if (v && v->underlying_symbol.node) {
        // The linked node's latest is read even when prev is true, so only the link itself comes
        // from the previous version.
        const std::shared_ptr<const Instrument> linked = v->underlying_symbol.node->latest;
        if (linked) return records::Text(linked->symbol);
      }
    }
    // Any missing step (node, version, link or linked record) gives an empty str.
    return records::Text("");
  });
  c.Get("datetime", &DateTimeText, kTimeZeroText);
  c.Repr(&Node<Instrument>::latest, records::NanText::kDash);
}

}  // namespace Zelvar2
