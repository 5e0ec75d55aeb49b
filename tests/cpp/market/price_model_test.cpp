#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "market/price_model.h"
#include "path_stats.h"
#include "ostrel/time.h"
#include "support/slowdown.h"

namespace ostrel {
namespace market {
namespace {

const int64_t kRef = StringToEpochNano("2024-06-12 10:00:00");

// One symbol of each kind of session, price and path.
const char* const kSymbols[] = {"SHFE.cu2408", "SHFE.au2408",  "DCE.jd2409",  "CFFEX.T2409", "CFFEX.IF2406",
                                "CONT.SHFE.cu", "INDEX.DCE.m", "SSE.510050", "SSE.10293008", "option:SHFE.cu2408"};

std::string Text(const md::TickData& t) {
  char buf[1024];
  std::snprintf(buf, sizeof buf, "%lld %d %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %d %d %d %d %lld %lld %.17g",
                static_cast<long long>(t.datetime), t.trading_day, t.last_price, t.average, t.highest, t.lowest,
                t.bid_price1, t.ask_price1, t.bid_price5, t.ask_price5, t.bid_price3, t.ask_price3, t.bid_volume1,
                t.ask_volume1, t.bid_volume5, t.ask_volume5, static_cast<long long>(t.volume),
                static_cast<long long>(t.open_interest), t.amount);
  return buf;
}

std::string Text(const md::KlineData& b) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%lld %.17g %.17g %.17g %.17g %lld %d %d", static_cast<long long>(b.datetime), b.open,
                b.high, b.low, b.close, static_cast<long long>(b.volume), b.open_oi, b.close_oi);
  return buf;
}

// "option:U" names the middle option of U's chain (strikes follow each model's prices).
std::string Resolve(PriceModel& m, const std::string& symbol) {
  if (symbol.rfind("option:", 0) != 0) return symbol;
  auto chain = m.catalogue().OptionsOf(symbol.substr(7), kRef);
  return chain.empty() ? "none" : chain[chain.size() / 2]->info->symbol;
}

// Everything a model shows of a symbol around the reference time, as text.
std::string Dump(PriceModel& m, const std::string& name) {
  const std::string symbol = Resolve(m, name);
  SymbolPath* p = m.Path(symbol, kRef);
  if (!p) return "missing";
  std::string out;
  const int64_t last = p->TickAtOrBefore(kRef);
  std::vector<md::TickData> ticks;
  p->Ticks(last - 3000, last, ticks);
  for (const auto& t : ticks) out += Text(t) + "\n";
  for (int64_t d : {60, 86400}) {
    std::vector<md::KlineData> bars;
    std::vector<bool> complete;
    const int64_t b = p->BarOfTick(d, last);
    p->Bars(d, b - 50, b, last, bars, complete);
    for (const auto& k : bars) out += Text(k) + "\n";
  }
  md::Instrument q = m.catalogue().Record(p->entry(), kRef);
  p->FillQuote(last, kRef, q);
  char buf[256];
  std::snprintf(buf, sizeof buf, "%.17g %.17g %.17g %.17g %d", q.last_price, q.upper_limit, q.pre_settlement, q.margin, q.volume);
  return out + buf;
}

TEST(PriceModel, SameSeedSameMarketOtherSeedOtherMarket) {
  PriceModel a(42), b(42), c(43);
  for (const char* s : kSymbols) {
    const std::string da = Dump(a, s);
    ASSERT_NE(da, "missing") << s;
    EXPECT_EQ(da, Dump(b, s)) << s;
    EXPECT_NE(da, Dump(c, s)) << s;
  }
  // Random access: a later question about an earlier time gets the same answer.
  PriceModel d(42);
  SymbolPath* p = d.Path("SHFE.cu2408", kRef);
  std::vector<md::TickData> late, early;
  const int64_t last = p->TickAtOrBefore(kRef);
  p->Ticks(last, last, late);
  p->Ticks(last - 200000, last - 199000, early);
  std::vector<md::TickData> again;
  p->Ticks(last, last, again);
  EXPECT_EQ(Text(late[0]), Text(again[0]));
}

TEST(PriceModel, TicksOnlyInsideTradingSessions) {
  PriceModel m(1);
  for (const char* s : kSymbols) {
    SymbolPath* p = m.Path(Resolve(m, s), kRef);
    ASSERT_TRUE(p) << s;
    const int64_t last = p->TickAtOrBefore(kRef);
    std::vector<md::TickData> ticks;
    p->Ticks(last - 3 * p->ticks_per_day(), last, ticks);
    int64_t prev = 0;
    for (const auto& t : ticks) {
      const DayTime dt = LocateTradingDay(t.datetime);
      ASSERT_TRUE(p->sessions().InSession(dt.tau_ns)) << s << " " << t.datetime;
      ASSERT_EQ(t.trading_day, YyyyMmDd(TradingDateOf(dt.day_index))) << s;
      ASSERT_GT(t.datetime, prev) << s;
      ASSERT_LE(t.datetime, kRef) << s;
      prev = t.datetime;
    }
  }
  // Nothing between Saturday morning and Monday's open (or Friday's close without a night).
  SymbolPath* cu = m.Path("SHFE.cu2408", kRef);
  const int64_t sat_noon = StringToEpochNano("2024-06-15 12:00:00");
  EXPECT_EQ(cu->TickAtOrBefore(sat_noon), cu->TickAtOrBefore(StringToEpochNano("2024-06-15 01:00:00")));
  EXPECT_EQ(cu->TickTime(cu->TickAtOrBefore(sat_noon) + 1), StringToEpochNano("2024-06-17 09:00:00"));
  EXPECT_EQ(cu->TickTime(cu->TickAtOrBefore(StringToEpochNano("2024-06-17 15:30:00")) + 1),
            StringToEpochNano("2024-06-17 21:00:00"));
  SymbolPath* jd = m.Path("DCE.jd2409", kRef);
  EXPECT_EQ(jd->TickTime(jd->TickAtOrBefore(StringToEpochNano("2024-06-14 15:30:00")) + 1),
            StringToEpochNano("2024-06-17 09:00:00"));
  // An expired contract stops at its expiry.
  SymbolPath* old = m.Path("SHFE.cu2201", kRef);
  ASSERT_TRUE(old);
  EXPECT_LE(old->TickTime(old->TickAtOrBefore(kRef)), old->entry().expire_ns);
}

TEST(PriceModel, NoNightSessionBeforeAHoliday) {
  struct Case {
    const char* symbol;
    const char* close_before;  // last tick before the holiday
    const char* evening;       // when the night session would have run
    const char* first_after;   // first tick after it
  } cases[] = {
      {"SHFE.cu2408", "2024-06-07 14:59:59.5", "2024-06-07 22:00:00", "2024-06-11 09:00:00"},  // Dragon Boat
      {"SHFE.au2412", "2024-09-30 14:59:59.5", "2024-09-30 23:00:00", "2024-10-08 09:00:00"},  // National Day
      {"DCE.m2409", "2024-06-07 14:59:59.5", "2024-06-07 21:30:00", "2024-06-11 09:00:00"},
      {"CFFEX.IF2406", "2024-06-07 14:59:59.5", "2024-06-07 21:30:00", "2024-06-11 09:30:00"},
  };
  PriceModel m(5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    SymbolPath* p = m.Path(c.symbol, StringToEpochNano(c.first_after));
    ASSERT_TRUE(p);
    const int64_t before = p->TickAtOrBefore(StringToEpochNano(c.evening));
    EXPECT_EQ(p->TickTime(before), StringToEpochNano(c.close_before));
    // The next id is the first tick after the holiday: no night ticks, no gap in the ids.
    EXPECT_EQ(p->TickTime(before + 1), StringToEpochNano(c.first_after));
    EXPECT_EQ(p->TickAtOrBefore(StringToEpochNano(c.first_after)), before + 1);
    EXPECT_EQ(p->BarOfTick(60, before) + 1, p->BarOfTick(60, before + 1));
    EXPECT_EQ(p->BarOfTick(86400, before) + 1, p->BarOfTick(86400, before + 1));
    // The day after opens where its own path starts and its bar aggregates its ticks.
    const int64_t last = p->LastTickOfBar(86400, p->BarOfTick(86400, before + 1));
    std::vector<md::TickData> ticks;
    p->Ticks(before + 1, last, ticks);
    std::vector<md::KlineData> day;
    std::vector<bool> complete;
    p->Bars(86400, p->BarOfTick(86400, before + 1), p->BarOfTick(86400, before + 1), last, day, complete);
    ASSERT_EQ(day.size(), 1u);
    EXPECT_EQ(day[0].open, ticks.front().last_price);
    EXPECT_EQ(day[0].close, ticks.back().last_price);
    EXPECT_EQ(day[0].volume, ticks.back().volume);
    EXPECT_EQ(day[0].high, ticks.back().highest);
    EXPECT_EQ(day[0].low, ticks.back().lowest);
  }
}

// The latest tick at or before a time is that, whatever the path was asked before: times in
// order, in reverse order or each after a distant day, over nights, quiet hours, a weekend and
// a holiday.
TEST(PriceModel, TickAtOrBeforeWhateverWasAskedBefore) {
  const int64_t from = StringToEpochNano("2024-06-06 20:00:00"), to = StringToEpochNano("2024-06-12 16:00:00");
  const int64_t step = 433500000000LL;  // 7 min 13.5 s
  const int64_t far = StringToEpochNano("2024-03-20 10:00:00");
  for (const char* s : {"SHFE.cu2408", "SHFE.au2412", "CFFEX.IF2406", "DCE.m2409"}) {
    PriceModel forward(2), backward(2), jumping(2);
    SymbolPath* a = forward.Path(s, to);
    SymbolPath* r = backward.Path(s, to);
    SymbolPath* b = jumping.Path(s, to);
    ASSERT_TRUE(a && r && b) << s;
    const int64_t away = b->TickAtOrBefore(far);
    std::map<int64_t, int64_t> seen;  // time -> tick, from `a` (asked nothing else)
    for (int64_t ns = from; ns <= to; ns += step) seen[ns] = a->TickAtOrBefore(ns);
    for (auto it = seen.rbegin(); it != seen.rend(); ++it) ASSERT_EQ(r->TickAtOrBefore(it->first), it->second) << s << " " << it->first;
    for (const auto& [ns, t] : seen) {
      b->TickTime(away);
      ASSERT_EQ(b->TickAtOrBefore(ns), t) << s << " " << ns;
      ASSERT_GE(t, 0) << s;
      b->TickTime(away);
      ASSERT_LE(b->TickTime(t), ns) << s << " " << ns;
      b->TickTime(away);
      ASSERT_GT(b->TickTime(t + 1), ns) << s << " " << ns;
    }
  }
}

TEST(PriceModel, BarsAreTheAggregatesOfTheirTicks) {
  PriceModel m(3);
  for (const char* s : {"SHFE.cu2408", "CFFEX.IF2406", "CONT.SHFE.cu", "SSE.10293008"}) {
    SymbolPath* p = m.Path(s, kRef);
    ASSERT_TRUE(p);
    const int64_t last = p->TickAtOrBefore(kRef);
    const int64_t first = last - 3 * p->ticks_per_day() + 1 - (last % p->ticks_per_day());
    std::vector<md::TickData> ticks;
    p->Ticks(first, last, ticks);
    for (int64_t d : {1, 15, 60, 300, 3600, 86400, 2 * 86400}) {
      // Expected bars from the ticks alone (volume: differences of the day's running volume).
      std::map<int64_t, md::KlineData> expect;
      int64_t prev_volume = 0;
      int32_t prev_day = 0;
      for (size_t i = 0; i < ticks.size(); ++i) {
        const md::TickData& t = ticks[i];
        const int64_t id = p->BarOfTick(d, first + static_cast<int64_t>(i));
        const int64_t vol = t.trading_day == prev_day ? t.volume - prev_volume : t.volume;
        prev_volume = t.volume;
        prev_day = t.trading_day;
        auto it = expect.find(id);
        if (it == expect.end()) {
          md::KlineData b;
          b.open = b.high = b.low = b.close = t.last_price;
          b.volume = vol;
          b.open_oi = b.close_oi = static_cast<int32_t>(t.open_interest);
          expect[id] = b;
          continue;
        }
        md::KlineData& b = it->second;
        b.high = std::max(b.high, t.last_price);
        b.low = std::min(b.low, t.last_price);
        b.close = t.last_price;
        b.volume += vol;
        b.close_oi = static_cast<int32_t>(t.open_interest);
      }
      // Bars whose ticks all lie inside the generated range.
      const int64_t b0 = p->BarOfTick(d, first) + 1;
      const int64_t b1 = p->BarOfTick(d, last);
      if (b1 < b0) continue;
      std::vector<md::KlineData> bars;
      std::vector<bool> complete;
      p->Bars(d, b0, b1, last, bars, complete);
      for (int64_t id = b0; id <= b1; ++id) {
        const md::KlineData& b = bars[static_cast<size_t>(id - b0)];
        const md::KlineData& e = expect.at(id);
        ASSERT_EQ(b.open, e.open) << s << " d=" << d << " id=" << id;
        ASSERT_EQ(b.high, e.high) << s << " d=" << d << " id=" << id;
        ASSERT_EQ(b.low, e.low) << s << " d=" << d << " id=" << id;
        ASSERT_EQ(b.close, e.close) << s << " d=" << d << " id=" << id;
        ASSERT_EQ(b.volume, e.volume) << s << " d=" << d << " id=" << id;
        ASSERT_EQ(b.open_oi, e.open_oi) << s << " d=" << d;
        ASSERT_EQ(b.close_oi, e.close_oi) << s << " d=" << d;
        ASSERT_LE(b.low, std::min(b.open, b.close));
        ASSERT_GE(b.high, std::max(b.open, b.close));
        ASSERT_LE(b.datetime, p->TickTime(p->LastTickOfBar(d, id)));
        ASSERT_EQ(complete[static_cast<size_t>(id - b0)], p->LastTickOfBar(d, id) <= last);
      }
    }
  }
}

TEST(PriceModel, QuotesShowDepthLimitsAndTheClose) {
  PriceModel m(5);
  struct Case {
    const char* symbol;
    bool limits;
  } cases[] = {{"SHFE.cu2408", true}, {"CFFEX.IF2406", false}, {"SSE.600519", true}, {"SSE.000300", false}};
  for (const auto& c : cases) {
    SymbolPath* p = m.Path(c.symbol, kRef);
    ASSERT_TRUE(p);
    for (int64_t at : {kRef, StringToEpochNano("2024-06-12 14:59:59"), StringToEpochNano("2024-06-12 15:30:00")}) {
      md::Instrument q = m.catalogue().Record(p->entry(), at);
      p->FillQuote(p->TickAtOrBefore(at), at, q);
      EXPECT_FALSE(q.quote_marker.empty());
      EXPECT_LT(q.bid_price[0], q.ask_price[0]) << c.symbol;
      EXPECT_LE(q.bid_price[0], q.last_price);
      EXPECT_GE(q.ask_price[0], q.last_price);
      for (int i = 1; i < 5; ++i) {
        EXPECT_LT(q.bid_price[static_cast<size_t>(i)], q.bid_price[static_cast<size_t>(i - 1)]);
        EXPECT_GT(q.ask_price[static_cast<size_t>(i)], q.ask_price[static_cast<size_t>(i - 1)]);
        EXPECT_GT(q.bid_volume[static_cast<size_t>(i)], 0);
      }
      for (int i = 5; i < 10; ++i) {
        EXPECT_TRUE(std::isnan(q.bid_price[static_cast<size_t>(i)]));
        EXPECT_TRUE(std::isnan(q.ask_price[static_cast<size_t>(i)]));
      }
      EXPECT_EQ(std::isnan(q.upper_limit), !c.limits) << c.symbol;
      if (c.limits) {
        EXPECT_LE(q.highest, q.upper_limit);
        EXPECT_GE(q.lowest, q.lower_limit);
      }
      EXPECT_LE(q.lowest, q.last_price);
      EXPECT_GE(q.highest, q.last_price);
      const bool after_close = at > StringToEpochNano("2024-06-12 15:15:00");
      EXPECT_EQ(std::isnan(q.close), !after_close) << c.symbol;
      EXPECT_EQ(std::isnan(q.settlement), !after_close) << c.symbol;
      if (after_close) {
        EXPECT_EQ(q.close, q.last_price);
      }
      EXPECT_LE(q.datetime, at);
    }
  }
}

}  // namespace
}  // namespace market
}  // namespace ostrel

namespace ostrel {
namespace market {
namespace {

// The path behaves like a market on products of five exchanges and three seeds: no serial
// correlation of one-minute returns, variance growing with the horizon, nothing for a moving-
// average crossover to earn after costs, no tick jumping across the day, no move without volume.
// Under a sanitizer (tens of times slower) one seed over 20 days.
TEST(PricePath, BehavesLikeAMarketOnEveryProductAndSeed) {
  const int64_t end = StringToEpochNano("2024-06-12 15:30:00");
  const std::vector<uint64_t> seeds =
      zvtest::kInstrumented ? std::vector<uint64_t>{1} : std::vector<uint64_t>{1, 7, 1234};
  const int days = zvtest::kInstrumented ? 20 : 60;
  for (uint64_t seed : seeds) {
    PriceModel model(seed);
    for (const char* s : {"CONT.SHFE.cu", "CONT.DCE.m", "CONT.CFFEX.IF", "CONT.CZCE.SR", "SSE.600519"}) {
      const PathStats st = MeasurePath(model, s, end, days, true);
      const std::string what = std::string(s) + " seed " + std::to_string(seed);
      ASSERT_GE(st.days, days - 5) << what;
      EXPECT_LT(std::fabs(st.lag1_autocorr), 0.05) << what;
      EXPECT_GT(st.variance_ratio, 0.7) << what;
      EXPECT_LT(st.variance_ratio, 1.4) << what;
      // Its daily results are not significantly above zero: t below 3.5 (a random walk gives
      // t below 3 on 20 seeds x 8 products; the old, trending path gave 3.7 to 16 over 60 days).
      EXPECT_LT(st.crossover_sharpe / std::sqrt(245.0) * std::sqrt(static_cast<double>(st.days)), 3.5) << what;
      EXPECT_LT(st.max_tick_move, 0.005) << what;
      EXPECT_EQ(st.moves_without_volume, 0.0) << what;
      EXPECT_GT(st.daily_return_std, 0.005) << what;
      EXPECT_LT(st.daily_return_std, 0.03) << what;
    }
    // Options, thinly traded away from the money, move only when they trade too.
    for (const char* s : {"SSE.10293008", "option:SHFE.cu2408"}) {
      const std::string symbol = Resolve(model, s);
      const PathStats st = MeasurePath(model, symbol, StringToEpochNano("2024-06-12 15:30:00"), 5, true);
      EXPECT_GT(st.days, 0) << symbol;
      EXPECT_EQ(st.moves_without_volume, 0.0) << symbol << " seed " << seed;
    }
  }
}

// A quote built from the minute aggregates shows what the tick series shows at that tick, at
// the end of a minute and inside one, whichever is asked first.
TEST(PricePath, QuotesAgreeWithTheTickSeriesInAnyAccessOrder) {
  for (const char* s : {"SHFE.cu2408", "CONT.SHFE.au", "SSE.600519", "option:SHFE.cu2408"}) {
    // 2024-06-11 follows a holiday: no night session, the day starts at its day open.
    for (const char* at : {"2024-06-12 09:00:00", "2024-06-12 10:00:59.5", "2024-06-12 13:47:21", "2024-06-11 22:10:00.5",
                           "2024-06-12 15:30:00", "2024-06-11 09:00:00", "2024-06-11 09:05:30.5"}) {
      const int64_t ns = StringToEpochNano(at);
      PriceModel quote_first(11), ticks_first(11);
      const std::string symbol = Resolve(quote_first, s);
      SymbolPath* a = quote_first.Path(symbol, ns);
      SymbolPath* b = ticks_first.Path(symbol, ns);
      ASSERT_TRUE(a && b) << s;
      const int64_t tick = a->TickAtOrBefore(ns);
      md::Instrument q = quote_first.catalogue().Record(a->entry(), ns);
      a->FillQuote(tick, ns, q);
      std::vector<md::TickData> ticks;
      b->Ticks(b->tick_ids().DayStart(b->DayOfTick(tick)), tick, ticks);
      const md::TickData& t = ticks.back();
      const std::string what = std::string(s) + " at " + at;
      EXPECT_EQ(q.datetime, t.datetime) << what;
      EXPECT_EQ(q.last_price, t.last_price) << what;
      EXPECT_EQ(q.highest, t.highest) << what;
      EXPECT_EQ(q.lowest, t.lowest) << what;
      EXPECT_EQ(q.volume, t.volume) << what;
      EXPECT_DOUBLE_EQ(q.amount, t.amount) << what;
      EXPECT_EQ(q.open_interest, t.open_interest) << what;
      EXPECT_EQ(q.bid_price[0], t.bid_price1) << what;
      EXPECT_EQ(q.ask_volume[4], t.ask_volume5) << what;
      // The day's figures are those of its ticks.
      double hi = ticks.front().last_price, lo = hi;
      for (const auto& x : ticks) {
        hi = std::max(hi, x.last_price);
        lo = std::min(lo, x.last_price);
      }
      EXPECT_EQ(q.highest, hi) << what;
      EXPECT_EQ(q.lowest, lo) << what;
      EXPECT_EQ(q.open, ticks.front().last_price) << what;
    }
  }
}

}  // namespace
}  // namespace market
}  // namespace ostrel
