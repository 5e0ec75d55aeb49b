// Related instruments move together: months of a product, an option and its underlying, index
// futures and ETFs and their index, a product index and its months. What differs between them
// is small and slow, so spreads, hedges and basis trades find no free money.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "market/price_model.h"
#include "ostrel/time.h"

namespace ostrel {
namespace market {
namespace {

const int64_t kNow = StringToEpochNano("2026-12-11 10:00:00");
constexpr uint64_t kSeeds[] = {kDefaultSeed, 7};

// The last `count` closed bars of `duration_s` of a symbol up to `end_ns` (fewer when it was
// listed later), by bar time.
std::map<int64_t, md::KlineData> LastBars(PriceModel& m, const std::string& symbol, int64_t duration_s, int64_t count,
                                          int64_t end_ns = kNow) {
  std::map<int64_t, md::KlineData> out;
  SymbolPath* p = m.Path(symbol, end_ns);
  if (!p) return out;
  const int64_t tick = p->TickAtOrBefore(end_ns);
  int64_t last = p->BarOfTick(duration_s, tick);
  if (p->LastTickOfBar(duration_s, last) > tick) --last;
  std::vector<md::KlineData> bars;
  std::vector<bool> complete;
  const int64_t first = std::max(p->BarOfTick(duration_s, p->FirstTickId()), last - count + 1);
  p->Bars(duration_s, first, last, tick, bars, complete);
  for (const auto& b : bars) out[b.datetime] = b;
  return out;
}

// Log returns of the closes of two series over the bar times both have, `step` bars apart.
void Returns(const std::map<int64_t, md::KlineData>& a, const std::map<int64_t, md::KlineData>& b, size_t step,
             std::vector<double>* ra, std::vector<double>* rb) {
  std::vector<std::pair<double, double>> both;
  for (const auto& [t, bar] : a) {
    auto it = b.find(t);
    if (it != b.end()) both.emplace_back(bar.close, it->second.close);
  }
  for (size_t i = step; i < both.size(); i += step) {
    ra->push_back(std::log(both[i].first / both[i - step].first));
    rb->push_back(std::log(both[i].second / both[i - step].second));
  }
}

double Correlation(const std::vector<double>& x, const std::vector<double>& y) {
  const double n = static_cast<double>(x.size());
  double mx = 0, my = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    mx += x[i];
    my += y[i];
  }
  mx /= n;
  my /= n;
  double sxy = 0, sxx = 0, syy = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    sxy += (x[i] - mx) * (y[i] - my);
    sxx += (x[i] - mx) * (x[i] - mx);
    syy += (y[i] - my) * (y[i] - my);
  }
  return sxy / std::sqrt(sxx * syy);
}

double ReturnCorrelation(PriceModel& m, const std::string& a, const std::string& b, int64_t duration_s, int64_t count,
                         size_t step = 1, int64_t end_ns = kNow) {
  std::vector<double> ra, rb;
  Returns(LastBars(m, a, duration_s, count, end_ns), LastBars(m, b, duration_s, count, end_ns), step, &ra, &rb);
  EXPECT_GT(ra.size(), static_cast<size_t>(count / static_cast<int64_t>(step)) / 2) << a << " " << b;
  return Correlation(ra, rb);
}

// Lag-one autocorrelation of the changes of a series (mean removed).
double Lag1(const std::vector<double>& v) {
  std::vector<double> d;
  for (size_t i = 1; i < v.size(); ++i) d.push_back(v[i] - v[i - 1]);
  double mean = 0;
  for (double x : d) mean += x;
  mean /= static_cast<double>(d.size());
  double num = 0, den = 0;
  for (size_t i = 0; i < d.size(); ++i) {
    den += (d[i] - mean) * (d[i] - mean);
    if (i > 0) num += (d[i] - mean) * (d[i - 1] - mean);
  }
  return num / den;
}

// The spread a - b of the closes over the bar times both have, and the mean of a's close.
std::vector<double> Spread(const std::map<int64_t, md::KlineData>& a, const std::map<int64_t, md::KlineData>& b,
                           double* mean_price) {
  std::vector<double> out;
  double sum = 0;
  for (const auto& [t, bar] : a) {
    auto it = b.find(t);
    if (it == b.end()) continue;
    out.push_back(bar.close - it->second.close);
    sum += bar.close;
  }
  *mean_price = sum / static_cast<double>(std::max<size_t>(1, out.size()));
  return out;
}

double RmsChange(const std::vector<double>& v) {
  double q = 0;
  for (size_t i = 1; i < v.size(); ++i) q += (v[i] - v[i - 1]) * (v[i] - v[i - 1]);
  return std::sqrt(q / static_cast<double>(v.size() - 1));
}

// Annualised Sharpe ratio of a spread mean-reversion strategy on daily closes: short the spread
// above its 20-day mean + 2 standard deviations, long below mean - 2, out when it crosses the mean.
double SpreadReversionSharpe(const std::vector<double>& spread) {
  constexpr size_t kLook = 20;
  std::vector<double> pnl;
  double pos = 0;
  for (size_t t = kLook; t + 1 < spread.size(); ++t) {
    double mean = 0, q = 0;
    for (size_t i = t - kLook; i < t; ++i) mean += spread[i];
    mean /= kLook;
    for (size_t i = t - kLook; i < t; ++i) q += (spread[i] - mean) * (spread[i] - mean);
    const double sd = std::sqrt(q / (kLook - 1));
    const double s = spread[t];
    if (pos == 0 && sd > 0) {
      if (s > mean + 2 * sd) pos = -1;
      if (s < mean - 2 * sd) pos = 1;
    } else if ((pos < 0 && s <= mean) || (pos > 0 && s >= mean)) {
      pos = 0;
    }
    pnl.push_back(pos * (spread[t + 1] - s));
  }
  double mean = 0, q = 0;
  for (double x : pnl) mean += x;
  mean /= static_cast<double>(pnl.size());
  for (double x : pnl) q += (x - mean) * (x - mean);
  const double sd = std::sqrt(q / static_cast<double>(pnl.size() - 1));
  return sd > 0 ? mean / sd * std::sqrt(245.0) : 0.0;
}

struct MonthPair {
  const char* near;
  const char* far;
  const char* end;  // both listed for over 200 trading days by then, a fortnight before the near one's last day
};
const MonthPair kMonthPairs[] = {{"SHFE.cu2702", "SHFE.cu2703", "2027-02-01 15:30:00"},
                                 {"DCE.m2708", "DCE.m2709", "2027-07-30 15:30:00"},
                                 {"SHFE.rb2704", "SHFE.rb2705", "2027-03-31 15:30:00"}};

TEST(RelatedPaths, MonthsOfAProductMoveTogetherAndTheirSpreadIsSlow) {
  for (uint64_t seed : kSeeds) {
    PriceModel m(seed);
    for (const auto& c : kMonthPairs) {
      const std::string what = std::string(c.near) + "/" + c.far + " seed " + std::to_string(seed);
      const int64_t end = StringToEpochNano(c.end);
      EXPECT_GE(ReturnCorrelation(m, c.near, c.far, 60, 3000), 0.9) << what;
      EXPECT_GE(ReturnCorrelation(m, c.near, c.far, 86400, 200, 1, end), 0.9) << what;
      double price = 0;
      const auto minutes = Spread(LastBars(m, c.near, 60, 3000), LastBars(m, c.far, 60, 3000), &price);
      EXPECT_LT(std::fabs(Lag1(minutes)), 0.15) << what;
      const auto days = Spread(LastBars(m, c.near, 86400, 200, end), LastBars(m, c.far, 86400, 200, end), &price);
      EXPECT_EQ(days.size(), 200u) << what;
      // 200 daily changes: chance alone spreads lag-1 by 0.07, so 0.21 is three of that.
      EXPECT_LT(std::fabs(Lag1(days)), 0.21) << what;
      EXPECT_LE(RmsChange(days) / price, 0.0015) << what;
    }
  }
}

// On a random walk one year's Sharpe ratio of this strategy spreads about 1 either side of 0,
// so each pair is judged on its mean over eight years of eight seeds (a spread that snaps back
// gives 3 and more), and no single year may look like free money.
TEST(RelatedPaths, ASpreadMeanReversionStrategyEarnsNoMoreThanChance) {
  for (const auto& c : kMonthPairs) {
    const int64_t year_end = StringToEpochNano(c.end);
    double sum = 0;
    const int seeds = 8;
    for (int seed = 1; seed <= seeds; ++seed) {
      PriceModel m(static_cast<uint64_t>(seed));
      double price = 0;
      const auto days = Spread(LastBars(m, c.near, 86400, 245, year_end), LastBars(m, c.far, 86400, 245, year_end), &price);
      ASSERT_GT(days.size(), 200u);
      const double sharpe = SpreadReversionSharpe(days);
      EXPECT_LT(std::fabs(sharpe), 3.5) << c.near << "/" << c.far << " seed " << seed;
      sum += sharpe;
    }
    EXPECT_LT(std::fabs(sum / seeds), 1.5) << c.near << "/" << c.far;
  }
}

// The at-the-money call and put of the middle strike of an underlying's chain.
std::pair<std::string, std::string> MiddleStrike(PriceModel& m, const std::string& underlying) {
  auto chain = m.catalogue().OptionsOf(underlying, kNow);
  std::map<double, std::pair<std::string, std::string>> by_strike;
  for (const auto& e : chain) {
    if (e->expire_ns < kNow) continue;
    auto& pair = by_strike[e->strike];
    (e->option_class == 1 ? pair.first : pair.second) = e->info->symbol;
  }
  SymbolPath* u = m.Path(underlying, kNow);
  const double s = u->Price(u->Anchors(u->DayOfTick(u->TickAtOrBefore(kNow))).pre_close);
  auto best = by_strike.begin();
  for (auto it = by_strike.begin(); it != by_strike.end(); ++it)
    if (std::fabs(it->first - s) < std::fabs(best->first - s)) best = it;
  return best->second;
}

TEST(RelatedPaths, OptionsTradeAtTheirValueOnTheUnderlyingsPrice) {
  for (uint64_t seed : kSeeds) {
    PriceModel m(seed);
    for (const char* underlying : {"DCE.m2705", "SHFE.cu2703", "SSE.510050", "SSE.000300"}) {
      const auto [call, put] = MiddleStrike(m, underlying);
      const std::string what = std::string(underlying) + " seed " + std::to_string(seed);
      ASSERT_FALSE(call.empty() || put.empty()) << what;
      // The option's own trades: a week of minutes, five-minute returns.
      EXPECT_GE(ReturnCorrelation(m, call, underlying, 60, 1200, 5), 0.7) << what << " " << call;
      EXPECT_LE(ReturnCorrelation(m, put, underlying, 60, 1200, 5), -0.7) << what << " " << put;
    }
  }
}

// Put-call parity at the close of each minute in which the call, the put and the underlying each
// trade two lots or more (all three close on the minute's last tick), over every strike: exact
// where the option's tick divides the underlying's, each leg off by up to half a tick where it
// does not (the index, in hundredths, under options of 0.2), and a leg worth less than a tick,
// which still trades at one, off by up to that tick.
TEST(RelatedPaths, PutCallParityHoldsAtTheMinutesAllThreeCloseOnTheirLastTick) {
  for (uint64_t seed : kSeeds) {
    PriceModel m(seed);
    int floored = 0;  // legs at one tick
    for (const char* underlying : {"DCE.m2705", "SHFE.cu2703", "CZCE.SR705", "SSE.510050", "SSE.000300"}) {
      const std::string what = std::string(underlying) + " seed " + std::to_string(seed);
      std::map<std::pair<int64_t, double>, std::pair<std::string, std::string>> pairs;  // (expiry, strike)
      for (const auto& e : m.catalogue().OptionsOf(underlying, kNow)) {
        if (e->expire_ns < kNow) continue;
        auto& pair = pairs[{e->expire_ns, e->strike}];
        (e->option_class == 1 ? pair.first : pair.second) = e->info->symbol;
      }
      const auto s = LastBars(m, underlying, 60, 1200);
      const double u_tick = m.Path(underlying, kNow)->entry().info->price_tick;
      int checked = 0, rounded = 0;
      for (const auto& [key, cp] : pairs) {
        if (cp.first.empty() || cp.second.empty()) continue;
        const CatalogueEntry& e = m.Path(cp.first, kNow)->entry();
        const double tick = e.info->price_tick;
        const double steps = u_tick / tick;
        const double rounding = std::fabs(steps - std::round(steps)) > 1e-9 ? 0.5 : 0.0;
        const auto c = LastBars(m, cp.first, 60, 1200), p = LastBars(m, cp.second, 60, 1200);
        for (const auto& [t, cb] : c) {
          auto pi = p.find(t), si = s.find(t);
          if (pi == p.end() || si == s.end() || cb.volume < 2 || pi->second.volume < 2 || si->second.volume < 2) continue;
          ++checked;
          double bound = 0;
          for (double leg : {cb.close, pi->second.close}) {
            const bool at_one_tick = std::fabs(leg - tick) < 1e-9 * tick;
            floored += at_one_tick;
            bound += at_one_tick ? 1.0 : rounding;
          }
          const double off = std::fabs(cb.close - pi->second.close - (si->second.close - e.strike)) / tick;
          rounded += off > 1e-6;
          ASSERT_LE(off, bound + 1e-6) << what << " " << cp.first << " at " << t;
        }
      }
      EXPECT_GT(checked, 1000) << what;
      if (std::string(underlying) == "SSE.000300") {
        EXPECT_GT(rounded, 100) << what << ": the index's rounding shows";
      }
    }
    EXPECT_GT(floored, 0) << "seed " << seed << ": the strikes must reach a leg at one tick";
  }
}

struct IndexCase {
  const char* index;
  std::vector<const char*> futures, etfs;
};

TEST(RelatedPaths, IndexFuturesAndEtfsFollowTheirIndex) {
  const IndexCase cases[] = {
      {"SSE.000300", {"CFFEX.IF2701", "CFFEX.IF2703"}, {"SSE.510300", "SZSE.159919"}},
      {"SSE.000016", {"CFFEX.IH2701"}, {"SSE.510050"}},
      {"SSE.000905", {"CFFEX.IC2701"}, {"SSE.510500"}},
      {"SSE.000852", {"CFFEX.IM2701"}, {}},
  };
  for (uint64_t seed : kSeeds) {
    PriceModel m(seed);
    for (const auto& c : cases) {
      for (const char* f : c.futures)
        EXPECT_GE(ReturnCorrelation(m, f, c.index, 60, 3000), 0.9) << f << " on " << c.index << " seed " << seed;
      for (const char* f : c.etfs) {
        const std::string what = std::string(f) + " on " + c.index + " seed " + std::to_string(seed);
        EXPECT_GE(ReturnCorrelation(m, f, c.index, 60, 3000), 0.95) << what;
        EXPECT_GE(ReturnCorrelation(m, f, c.index, 86400, 200), 0.95) << what;
      }
    }
    // Two ETFs on one index move as one.
    EXPECT_GE(ReturnCorrelation(m, "SSE.510300", "SZSE.159919", 86400, 200), 0.99) << seed;
  }
}

TEST(RelatedPaths, AnIndexFuturesBasisIsSmallAndGoesToNothingAtExpiry) {
  for (uint64_t seed : kSeeds) {
    PriceModel m(seed);
    for (const char* product : {"IF", "IH", "IC", "IM"}) {
      const ProductSpec* spec = m.catalogue().FindProduct("CFFEX", product);
      ASSERT_TRUE(spec);
      SymbolPath* index = m.Path(spec->index, kNow);
      ASSERT_TRUE(index) << spec->index;
      // Every month listed over the last year, on the days it was within three months of expiry.
      const int64_t today = index->DayOfTick(index->TickAtOrBefore(kNow));
      for (int64_t k = today - 245; k < today; k += 5) {
        for (const EntryPtr& month : m.catalogue().LiveMonths(*spec, k)) {
          if (month->path.last_day - k > 63) continue;
          SymbolPath* f = m.Path(month);
          const double basis = f->Price(f->Day(k).close) / index->Price(index->Day(k).close) - 1.0;
          ASSERT_LE(std::fabs(basis), 0.03) << month->info->symbol << " day " << k << " seed " << seed;
        }
      }
      // A month that expired: its last close is its index's, it settles at the index's mean
      // over the last two hours of that day.
      const EntryPtr gone = m.catalogue().Find(std::string("CFFEX.") + product + "2611", kNow);
      ASSERT_TRUE(gone);
      SymbolPath* f = m.Path(gone);
      const int64_t k = gone->path.last_day;
      const double last = f->Price(f->Day(k).close), at_index = index->Price(index->Day(k).close);
      EXPECT_LE(std::fabs(last / at_index - 1.0), 0.003) << gone->info->symbol;
      std::vector<md::TickData> ticks;
      const DayItemIds& ids = index->tick_ids();
      index->Ticks(ids.Id(k, index->ticks_per_day() - 14400), ids.Id(k, index->ticks_per_day() - 1), ticks);
      ASSERT_EQ(ticks.size(), 14400u);
      EXPECT_EQ(ticks.front().datetime, LocalDayToNs(TradingDateOf(k), 13 * 3600));
      double sum = 0;
      for (const auto& t : ticks) sum += t.last_price;
      const double tick = gone->info->price_tick;
      EXPECT_NEAR(f->Settlement(k), std::round(sum / 14400 / tick) * tick, 1e-6) << gone->info->symbol;
      EXPECT_EQ(f->Settlement(k - 1), f->Price(f->Day(k - 1).close));
    }
  }
}

TEST(RelatedPaths, AProductIndexLiesWithinItsMonthsAtEveryMinute) {
  const int64_t n_days = 5;
  for (uint64_t seed : kSeeds) {
    PriceModel m(seed);
    for (const char* product : {"SHFE.cu", "DCE.m", "SHFE.rb", "CFFEX.IF"}) {
      const std::string index = std::string("INDEX.") + product;
      const auto idx = LastBars(m, index, 60, 400 * n_days);
      SymbolPath* ip = m.Path(index, kNow);
      ASSERT_TRUE(ip);
      const auto months = m.catalogue().LiveMonths(*ip->entry().product, ip->DayOfTick(ip->TickAtOrBefore(kNow)));
      std::vector<std::map<int64_t, md::KlineData>> bars;
      for (const auto& e : months) bars.push_back(LastBars(m, e->info->symbol, 60, 400 * n_days));
      int checked = 0;
      for (const auto& [t, b] : idx) {
        if (b.volume < 2) continue;
        double lo = INFINITY, hi = -INFINITY;
        int traded = 0;
        for (const auto& month : bars) {
          auto it = month.find(t);
          if (it == month.end() || it->second.volume < 2) continue;
          lo = std::min(lo, it->second.close);
          hi = std::max(hi, it->second.close);
          ++traded;
        }
        if (traded < 2) continue;
        ++checked;
        ASSERT_GE(b.close, lo) << index << " at " << t << " seed " << seed;
        ASSERT_LE(b.close, hi) << index << " at " << t << " seed " << seed;
      }
      EXPECT_GT(checked, 200 * n_days) << index;
    }
  }
}

// Whatever was asked before, a member of a family shows the same path.
TEST(RelatedPaths, AFamilysPathDoesNotDependOnWhatWasAskedBefore) {
  const char* const members[] = {"SHFE.cu2703", "INDEX.SHFE.cu", "CFFEX.IF2701", "SSE.510300", "SSE.000300"};
  auto dump = [](PriceModel& m, const std::string& symbol) {
    std::string out;
    for (const auto& [t, b] : LastBars(m, symbol, 60, 600))
      out += std::to_string(t) + " " + std::to_string(b.open) + " " + std::to_string(b.high) + " " +
             std::to_string(b.low) + " " + std::to_string(b.close) + " " + std::to_string(b.volume) + "\n";
    std::vector<md::TickData> ticks;
    SymbolPath* p = m.Path(symbol, kNow);
    const int64_t last = p->TickAtOrBefore(kNow);
    p->Ticks(last - 5000, last, ticks);
    for (const auto& t : ticks) out += std::to_string(t.last_price) + " " + std::to_string(t.volume) + "\n";
    return out;
  };
  for (const char* s : members) {
    PriceModel fresh(3), busy(3);
    // The other members, at other times first.
    for (const char* other : members) {
      if (other == s) continue;
      LastBars(busy, other, 60, 300, kNow - 86400LL * 3 * 1000000000LL);
      LastBars(busy, other, 86400, 30);
    }
    EXPECT_EQ(dump(fresh, s), dump(busy, s)) << s;
  }
}

}  // namespace
}  // namespace market
}  // namespace ostrel
