#pragma once

// Statistics of a product's months against each other: the intraday calendar spread of two
// months (variance scaling and serial correlation of its one-minute changes, and what two
// intraday spread strategies earn), and the shape of the curve across the listed months on a
// day (neighbouring gaps of opposite sign, the size of the gaps and how much of them one slope
// per day explains). Shared by the market tests and the curve benchmark.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "market/price_model.h"

namespace ostrel {
namespace market {

struct SpreadStats {
  double variance_ratio = 0;  // var(60-minute changes) / (60 var(one-minute changes)), in a day
  double lag1_autocorr = 0;   // of one-minute changes in a day
  double follow_t = 0;        // t of the daily results of holding the sign of the day's move so far
  double reversion_t = 0;     // t of the daily results of a z-score (240 minutes, in at 2, out at 0) strategy
  double daily_change = 0;    // RMS of the day's change, ticks
  std::vector<double> follow_days, reversion_days;  // the two strategies' daily results, ticks
  int64_t days = 0;
  int64_t minutes = 0;
};

// t statistic of the mean of daily results (0 without spread).
inline double TStat(const std::vector<double>& v) {
  if (v.size() < 2) return 0;
  double m = 0, q = 0;
  for (double x : v) m += x;
  m /= static_cast<double>(v.size());
  for (double x : v) q += (x - m) * (x - m);
  const double sd = std::sqrt(q / static_cast<double>(v.size() - 1));
  return sd > 0 ? m / sd * std::sqrt(static_cast<double>(v.size())) : 0;
}

// The spread far - near in ticks over the `days` trading days ending with the one holding
// `end_ns`, at the minutes both close on a trade of the minute's last tick (so both prices are of
// the same instant).
inline SpreadStats MeasureSpread(PriceModel& model, const std::string& near, const std::string& far, int64_t end_ns,
                                 int days) {
  SpreadStats s;
  SymbolPath* a = model.Path(near, end_ns);
  SymbolPath* b = model.Path(far, end_ns);
  if (!a || !b) return s;
  const double tick = a->entry().info->price_tick;
  const int64_t last_day = a->DayOfTick(a->TickAtOrBefore(end_ns));
  const int64_t n = a->ticks_per_day();
  const DayItemIds minute_ids = BarIds(a->sessions().kind, 60);
  const DayItemIds& tick_ids = a->tick_ids();
  std::vector<md::KlineData> bars_a, bars_b;
  std::vector<bool> complete;
  double sum1 = 0, lag = 0, count1 = 0, sum60 = 0, count60 = 0, daily2 = 0;
  std::vector<double> window;
  double prev_close = NAN;
  for (int64_t k = last_day - days + 1; k <= last_day; ++k) {
    if (!a->Trades(k) || !b->Trades(k)) continue;
    const int64_t first = minute_ids.DayStart(k), last = minute_ids.Id(k, minute_ids.per_day() - 1);
    a->Bars(60, first, last, tick_ids.Id(k, n - 1), bars_a, complete);
    b->Bars(60, first, last, tick_ids.Id(k, n - 1), bars_b, complete);
    // The spread at each minute, NaN where either did not close on its last tick.
    std::vector<double> sp(bars_a.size(), NAN);
    for (size_t j = 0; j < sp.size(); ++j)
      if (bars_a[j].volume >= 2 && bars_b[j].volume >= 2) sp[j] = std::round((bars_b[j].close - bars_a[j].close) / tick);
    ++s.days;
    const double close = std::round((bars_b.back().close - bars_a.back().close) / tick);
    if (!std::isnan(prev_close)) daily2 += (close - prev_close) * (close - prev_close);
    prev_close = close;
    double prev_d = NAN, start = NAN, follow_pnl = 0, reversion_pnl = 0, pos = 0;
    for (size_t j = 0; j < sp.size(); ++j) {
      if (std::isnan(sp[j])) {
        prev_d = NAN;
        continue;
      }
      if (std::isnan(start)) start = sp[j];
      if (j + 60 < sp.size() && !std::isnan(sp[j + 60]) && j % 60 == 0) {
        sum60 += (sp[j + 60] - sp[j]) * (sp[j + 60] - sp[j]);
        count60 += 1;
      }
      // The z-score of the spread against its last 240 values (this day's and the days' before).
      window.push_back(sp[j]);
      if (window.size() > 240) window.erase(window.begin());
      if (j + 1 >= sp.size() || std::isnan(sp[j + 1])) {
        prev_d = NAN;
        continue;
      }
      const double d = sp[j + 1] - sp[j];
      ++s.minutes;
      sum1 += d * d;
      count1 += 1;
      if (!std::isnan(prev_d)) lag += d * prev_d;
      prev_d = d;
      follow_pnl += (sp[j] > start ? 1.0 : (sp[j] < start ? -1.0 : 0.0)) * d;
      if (window.size() == 240) {
        double m = 0, q = 0;
        for (double x : window) m += x;
        m /= 240.0;
        for (double x : window) q += (x - m) * (x - m);
        const double sd = std::sqrt(q / 239.0);
        const double z = sd > 0 ? (sp[j] - m) / sd : 0.0;
        if (pos == 0 && z > 2) pos = -1;
        else if (pos == 0 && z < -2) pos = 1;
        else if ((pos < 0 && z <= 0) || (pos > 0 && z >= 0)) pos = 0;
        reversion_pnl += pos * d;
      }
    }
    s.follow_days.push_back(follow_pnl);
    s.reversion_days.push_back(reversion_pnl);
  }
  s.variance_ratio = sum1 > 0 && count60 > 0 ? (sum60 / count60) / (60.0 * sum1 / count1) : 0;
  s.lag1_autocorr = sum1 > 0 ? lag / sum1 : 0;
  s.follow_t = TStat(s.follow_days);
  s.reversion_t = TStat(s.reversion_days);
  s.daily_change = s.days > 1 ? std::sqrt(daily2 / static_cast<double>(s.days - 1)) : 0;
  return s;
}

struct CurveStats {
  int64_t places = 0;    // pairs of neighbouring gaps
  int64_t opposite = 0;  // of them, of opposite sign, both beyond 0.1 % of the price
  double gap2 = 0;       // sum of squared adjacent gaps, relative to the price
  double residual2 = 0;  // the same less one slope per day times the months between
  int64_t gaps = 0;

  double OppositeShare() const { return places > 0 ? static_cast<double>(opposite) / static_cast<double>(places) : 0; }
  double GapRms() const { return gaps > 0 ? std::sqrt(gap2 / static_cast<double>(gaps)) : 0; }
  double SlopeShare() const { return gap2 > 0 ? 1.0 - residual2 / gap2 : 0; }
};

// The closes of a product's months listed on day k, in order of expiry, added to `s`.
inline void MeasureCurve(PriceModel& model, const ProductSpec& product, int64_t k, CurveStats& s) {
  std::vector<double> price, month;
  for (const EntryPtr& e : model.catalogue().LiveMonths(product, k)) {
    SymbolPath* p = model.Path(e);
    if (!p || !p->Trades(k)) continue;
    const DayBar day = p->Day(k);
    if (!day.valid) continue;
    price.push_back(p->Price(day.close));
    month.push_back(e->info->delivery_year * 12.0 + e->info->delivery_month);
  }
  std::vector<double> gap, span;
  for (size_t i = 1; i < price.size(); ++i) {
    gap.push_back((price[i] - price[i - 1]) / price[i - 1]);
    span.push_back(month[i] - month[i - 1]);
  }
  double gs = 0, ss = 0;
  for (size_t i = 0; i < gap.size(); ++i) {
    gs += gap[i] * span[i];
    ss += span[i] * span[i];
  }
  const double slope = ss > 0 ? gs / ss : 0;
  for (size_t i = 0; i < gap.size(); ++i) {
    s.gap2 += gap[i] * gap[i];
    s.residual2 += (gap[i] - slope * span[i]) * (gap[i] - slope * span[i]);
    ++s.gaps;
    if (i == 0) continue;
    ++s.places;
    if (gap[i] * gap[i - 1] < 0 && std::fabs(gap[i]) > 0.001 && std::fabs(gap[i - 1]) > 0.001) ++s.opposite;
  }
}

}  // namespace market
}  // namespace ostrel
