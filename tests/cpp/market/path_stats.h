#pragma once

// Statistics of a symbol's intraday path over a run of trading days, the figures that tell a
// market from a pattern: serial correlation and variance scaling of one-minute returns, the
// result of a moving-average crossover after costs, single-tick jumps, price moves without
// volume and the spread of daily returns. Shared by the market tests and the path benchmark.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "market/price_model.h"

namespace ostrel {
namespace market {

struct PathStats {
  double lag1_autocorr = 0;      // of one-minute log returns inside a day
  double variance_ratio = 0;     // var(60-minute returns) / (60 var(one-minute returns))
  double crossover_sharpe = 0;   // annualised, 5/20 moving averages of one-minute closes, after costs
  double max_tick_move = 0;      // largest |500 ms return| away from the first tick of a session period
  double moves_without_volume = 0;  // share of zero-volume ticks whose price changed
  double unchanged_ticks = 0;    // share of ticks whose price equals the tick before
  double daily_return_std = 0;   // of close / pre_close - 1
  int64_t days = 0;
};

// The figures of `symbol` over the `days` trading days that end with the one holding `end_ns`.
// `with_ticks` also walks every tick (slower).
inline PathStats MeasurePath(PriceModel& model, const std::string& symbol, int64_t end_ns, int days, bool with_ticks) {
  PathStats s;
  SymbolPath* p = model.Path(symbol, end_ns);
  if (!p) return s;
  const int64_t n = p->ticks_per_day();
  const int64_t last_day = p->DayOfTick(p->TickAtOrBefore(end_ns));
  // Ids of the ticks and minute bars a day holds (no night ones before a holiday).
  const DayItemIds& tick_ids = p->tick_ids();
  const DayItemIds minute_ids = BarIds(p->sessions().kind, 60);
  double r_sum2 = 0, r_lag = 0, r_count = 0;
  double h_sum2 = 0, h_count = 0;
  std::vector<double> daily, pnl;
  int64_t zero_volume = 0, zero_volume_moves = 0, ticks_seen = 0, unchanged = 0;
  std::vector<md::KlineData> bars;
  std::vector<bool> complete;
  std::vector<md::TickData> ticks;
  const std::vector<int64_t>& period_starts = p->sessions().ticks_before;
  for (int64_t k = last_day - days + 1; k <= last_day; ++k) {
    const DayBar day = p->Day(k);
    if (!day.valid) continue;
    ++s.days;
    daily.push_back(static_cast<double>(day.close) / static_cast<double>(day.pre_close) - 1.0);
    p->Bars(60, minute_ids.DayStart(k), minute_ids.Id(k, minute_ids.per_day() - 1), tick_ids.Id(k, n - 1), bars,
            complete);
    std::vector<double> close;
    for (const auto& b : bars) close.push_back(b.close);
    // One-minute returns and their lag-one products; 60-minute block returns.
    double prev_r = 0;
    for (size_t j = 1; j < close.size(); ++j) {
      const double r = std::log(close[j] / close[j - 1]);
      r_sum2 += r * r;
      r_count += 1;
      if (j > 1) r_lag += r * prev_r;
      prev_r = r;
    }
    for (size_t j = 60; j < close.size(); j += 60) {
      const double r = std::log(close[j] / close[j - 60]);
      h_sum2 += r * r;
      h_count += 1;
    }
    // 5/20 crossover, one unit long or short from the close that signals it, flat overnight;
    // every unit traded pays one price tick.
    const double tick = p->On(k)->entry().info->price_tick;
    double day_pnl = 0, pos = 0, ma5 = 0, ma20 = 0;
    for (size_t j = 0; j < close.size(); ++j) {
      if (j > 0) day_pnl += pos * (close[j] - close[j - 1]) / close[0];
      ma5 += close[j] - (j >= 5 ? close[j - 5] : 0.0);
      ma20 += close[j] - (j >= 20 ? close[j - 20] : 0.0);
      double want = pos;
      if (j + 1 == close.size()) {
        want = 0;
      } else if (j >= 19) {
        want = ma5 / 5 > ma20 / 20 ? 1.0 : (ma5 / 5 < ma20 / 20 ? -1.0 : pos);
      }
      day_pnl -= std::fabs(want - pos) * tick / close[0];
      pos = want;
    }
    pnl.push_back(day_pnl);
    if (!with_ticks) continue;
    p->Ticks(tick_ids.DayStart(k), tick_ids.Id(k, n - 1), ticks);
    const int64_t first_idx = tick_ids.First(k);
    for (size_t i = 1; i < ticks.size(); ++i) {
      const md::TickData& a = ticks[i - 1];
      const md::TickData& b = ticks[i];
      ++ticks_seen;
      if (a.last_price == b.last_price) ++unchanged;
      if (b.volume == a.volume) {
        ++zero_volume;
        if (b.last_price != a.last_price) ++zero_volume_moves;
      }
      if (!std::binary_search(period_starts.begin(), period_starts.end(), first_idx + static_cast<int64_t>(i)))
        s.max_tick_move = std::max(s.max_tick_move, std::fabs(b.last_price / a.last_price - 1.0));
    }
  }
  auto mean_std = [](const std::vector<double>& v, double* mean) {
    double m = 0, q = 0;
    for (double x : v) m += x;
    m /= static_cast<double>(std::max<size_t>(1, v.size()));
    for (double x : v) q += (x - m) * (x - m);
    *mean = m;
    return std::sqrt(q / static_cast<double>(std::max<size_t>(2, v.size()) - 1));
  };
  s.lag1_autocorr = r_sum2 > 0 ? r_lag / r_sum2 : 0;
  s.variance_ratio = r_sum2 > 0 && h_count > 0 ? (h_sum2 / h_count) / (60.0 * r_sum2 / r_count) : 0;
  double m = 0;
  s.daily_return_std = mean_std(daily, &m);
  const double sd = mean_std(pnl, &m);
  s.crossover_sharpe = sd > 0 ? m / sd * std::sqrt(245.0) : 0;
  s.moves_without_volume = zero_volume > 0 ? static_cast<double>(zero_volume_moves) / static_cast<double>(zero_volume) : 0;
  s.unchanged_ticks = ticks_seen > 0 ? static_cast<double>(unchanged) / static_cast<double>(ticks_seen) : 0;
  return s;
}

}  // namespace market
}  // namespace ostrel
