#pragma once

// The shared path of a family (a product with its months, their options and its continuous and
// index records; an index with its futures, its ETFs and their options; any other symbol alone).
// Each trading day runs from the open to the close of the family's daily walk, a random walk
// between them over the session's ticks, its variance spread over the day's minutes (more near
// the opening and the close). The path is kept as the relative move x from the day's open.
// Generation is top-down, each level random-access without the one below: day anchors -> x at
// each minute's first and last tick (its high and low on demand) -> the 120 ticks of a minute.

#include <array>
#include <cstdint>
#include <vector>

#include "market/calendar.h"

namespace ostrel {
namespace market {

constexpr int64_t kTicksPerMinute = 120;
// Ticks of a minute after its first.
constexpr int kSteps = kTicksPerMinute - 1;

class PriceModel;

// The shared path of a family on one trading day, as the relative move x from the day's open.
// Within a minute x walks over its 119 steps from its first tick to its last, and one step (a
// minute's worth across a break) leads to the next minute's first tick.
struct FamilyMinute {
  double a = 0, z = 0;  // x at the minute's first and last tick
  double sd = 0;        // the spread of one tick's step
};
struct FamilyDay {
  int64_t day = INT64_MIN;
  uint64_t key = 0;      // the day's random stream
  int first = 0;         // the first minute held (a night not held has none)
  double x_close = 0;    // x at the day's close
  // x at each minute's first and last tick (0 before the first minute held): a free walk in units
  // of the minutes' variances, scaled and bridged to the close linearly in variance time.
  std::vector<double> open, close;
  const double* unit = nullptr;     // each minute's step spread in units
  double scale = 0;                 // of a unit
  bool extremes = false;            // high and low below built
  std::vector<double> high, low;    // per minute

  double X(int j) const { return close[static_cast<size_t>(j)]; }
  double XOpen(int j) const { return open[static_cast<size_t>(j)]; }
  FamilyMinute Minute(int j) const { return FamilyMinute{XOpen(j), X(j), j < first ? 0.0 : scale * unit[j]}; }
};

class FamilyPath {
 public:
  FamilyPath(PriceModel* model, uint64_t key, double daily_vol, SessionKind kind);

  // Day k's minutes: x at their first and last tick.
  const FamilyDay& Day(int64_t k);
  // The same with every minute's high and low.
  const FamilyDay& Full(int64_t k);
  // The high and low of minute j (what Full keeps, without it).
  void Extremes(const FamilyDay& d, int j, double* high, double* low) const;
  // x at the 120 ticks of minute j of day k, and the ticks of its high and low.
  struct Ticks {
    std::array<double, kTicksPerMinute> x{};
    int at_high = 1, at_low = 2;
  };
  const Ticks& MinuteTicks(int64_t k, int64_t j);

 private:
  void Build(FamilyDay& d, int64_t k);

  PriceModel* model_;
  uint64_t key_;
  double daily_vol_;
  const SessionTemplate* sessions_;
  DayItemIds tick_ids_;
  std::array<FamilyDay, 4> days_;
  int64_t ticks_day_ = INT64_MIN, ticks_minute_ = -1;
  Ticks ticks_;
};


// Per minute of a day of each kind of session, with and without its night: more trading (and
// more variance) near the opening and the close of the minutes held; none in a night not held.
const std::vector<double>& EdgeWeights(SessionKind kind, bool night);

// The most a minute's high or low can pass its first or last tick's x, per unit of a step's
// spread (the largest draw of the bridge's extremes).
extern const double kReachPerSd;

}  // namespace market
}  // namespace ostrel
