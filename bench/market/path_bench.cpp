// How the price path behaves, per product and seed, over 240 trading days: the figures that
// tell a market from a pattern a strategy can mine (see tests/cpp/market/path_stats.h).
#include <cstdio>
#include <string>

#include "path_stats.h"
#include "ostrel/time.h"

int main(int argc, char** argv) {
  const int days = argc > 1 ? std::atoi(argv[1]) : 240;
  const int64_t end = ostrel::StringToEpochNano("2024-06-12 15:30:00");
  const char* symbols[] = {"CONT.SHFE.cu", "CONT.DCE.m", "CONT.CFFEX.IF", "CONT.SHFE.au", "CONT.CZCE.SR", "SSE.600519"};
  std::printf("%-14s %6s %8s %6s %8s %8s %8s %8s %8s\n", "symbol", "seed", "lag1", "VR60", "sharpe", "maxtick%",
              "novol%", "flat%", "daily%");
  for (uint64_t seed : {0ULL, 7ULL, 1234ULL}) {
    ostrel::market::PriceModel model(seed);
    for (const char* s : symbols) {
      const auto st = ostrel::market::MeasurePath(model, s, end, days, true);
      std::printf("%-14s %6llu %8.3f %6.2f %8.2f %8.3f %8.2f %8.2f %8.2f\n", s, static_cast<unsigned long long>(seed),
                  st.lag1_autocorr, st.variance_ratio, st.crossover_sharpe, 100 * st.max_tick_move,
                  100 * st.moves_without_volume, 100 * st.unchanged_ticks, 100 * st.daily_return_std);
    }
  }
  return 0;
}
