// How a product's months behave against each other, per product, date and seed: the intraday
// calendar spread of its main month and the next listed one (tests/cpp/market/spread_stats.h),
// and the shape of the curve across the listed months.
#include <cstdio>
#include <string>

#include "ostrel/time.h"
#include "spread_stats.h"

int main(int argc, char** argv) {
  using namespace ostrel::market;
  // The first argument sets the days measured before each date; without one, 60.
  const int days = argc > 1 ? std::atoi(argv[1]) : 60;
  const char* products[][2] = {{"SHFE", "au"}, {"SHFE", "ag"}, {"INE", "sc"}, {"CZCE", "TA"}, {"DCE", "i"},
                               {"SHFE", "cu"}, {"DCE", "m"},   {"CZCE", "SR"}, {"SHFE", "rb"}, {"GFEX", "lc"}, {"CFFEX", "IF"}, {"CFFEX", "T"}};
  // Every product is measured at each of the three dates under each of the three seeds: 12 × 3 × 3
  // = 108 rows.
  const char* dates[] = {"2024-09-11 15:30:00", "2025-06-11 15:30:00", "2026-12-11 15:30:00"};
  const uint64_t seeds[] = {kDefaultSeed, 7, 1234};
  std::printf("intraday spread, main month and the next listed, %d days to the date\n", days);
  std::printf("%-24s %-10s %6s %6s %7s %8s %8s %8s\n", "pair", "date", "seed", "VR60", "lag1", "follow t", "zscore t",
              "daily");
  for (const auto& pr : products) {
    for (const char* date : dates) {
      for (uint64_t seed : seeds) {
        // Each row gets its own model built from that row's seed.
        PriceModel model(seed);
        const ProductSpec* spec = model.catalogue().FindProduct(pr[0], pr[1]);
        const int64_t end = ostrel::StringToEpochNano(date);
        // The trading-day index of the date picks both the main contract and the months listed on
        // that day.
        const int64_t k = LocateTradingDay(end).day_index;
        const std::string main = model.catalogue().MainContract(*spec, k);
        std::string next;
        bool after = false;
        // The month after the main one in the listed order is taken; if the main month is last or
        // not listed, `next` stays empty.
        for (const EntryPtr& e : model.catalogue().LiveMonths(*spec, k)) {
          if (after) {
            next = e->info->symbol;
            break;
          }
          // Set on the main month, so the loop stops at the entry right after it.
          after = e->info->symbol == main;
        }
        const SpreadStats s = MeasureSpread(model, main, next, end, days);
        std::printf("%-24s %-10.10s %6llu %6.2f %7.3f %8.2f %8.2f %8.2f\n", (main + "/" + next).c_str(), date,
                    static_cast<unsigned long long>(seed), s.variance_ratio, s.lag1_autocorr, s.follow_t, s.reversion_t,
                    s.daily_change);
      }
    }
  }
  std::printf("\ncurve across the listed months, 3 seeds x 3 years x 12 days a month apart\n");
  std::printf("%-8s %10s %10s %12s\n", "product", "opposite%", "gap RMS%", "slope share");
  for (const auto& pr : products) {
    CurveStats all;
    for (uint64_t seed : seeds) {
      PriceModel model(seed);
      const ProductSpec* spec = model.catalogue().FindProduct(pr[0], pr[1]);
      for (const char* date : dates) {
        const int64_t k = LocateTradingDay(ostrel::StringToEpochNano(date)).day_index;
        // Twelve days 21 trading days apart, going back from each date; all 108 points of a
        // product go into one CurveStats.
        for (int i = 0; i < 12; ++i) MeasureCurve(model, *spec, k - 21 * i, all);
      }
    }
    // The opposite share and the gap RMS are printed as percentages; the slope share is printed
    // unscaled.
    std::printf("%-8s %10.1f %10.2f %12.2f\n", (std::string(pr[0]) + "." + pr[1]).c_str(), 100 * all.OppositeShare(),
                100 * all.GapRms(), all.SlopeShare());
  }
  return 0;
}
