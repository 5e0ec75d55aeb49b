#pragma once

// The price model's random numbers. Every draw is a pure function of the model's seed, a key (a
// symbol's or a family's), a stream and an index, so any part of a path can be drawn without
// the parts before it.

#include <array>
#include <cstddef>
#include <cstdint>

namespace ostrel {
namespace market {

// The streams of a key.
enum Stream : uint64_t {
  kStreamFactor = 1,
  kStreamOffset,
  kStreamOpen,
  kStreamVolume,
  kStreamOi,
  kStreamDay,
  kStreamMinute,
  kStreamDepth,
  kStreamFamilyDay,
  kStreamFamilyMinute,
  kStreamSpread,
  kStreamSlope,
  kStreamCurvature,
  kStreamMonth,
};

inline uint64_t Mix64(uint64_t z) {
  z += 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Uniform in [0, 1) and approximately standard normal (bounded, Irwin-Hall of four) from 64 bits.
inline double Uniform(uint64_t h) { return static_cast<double>(h >> 11) * (1.0 / 9007199254740992.0); }
inline double Normal(uint64_t h) {
  const double s = static_cast<double>((h & 0xFFFF) + ((h >> 16) & 0xFFFF) + ((h >> 32) & 0xFFFF) + (h >> 48));
  return (s * (1.0 / 65535.0) - 2.0) * 1.7320508075688772;
}

// -ln(u) for u uniform in (0, 1), from the top 12 bits of a hash (the midpoints of 4096 equal
// slices): an exponential draw without a log per draw.
extern const std::array<float, 4096> kExponential;
inline double Exponential(uint64_t h) { return kExponential[static_cast<size_t>(h >> 52)]; }

// A sequence of 64-bit draws from one seed (a day is drawn whole, so one sequence serves it).
struct Draws {
  uint64_t state;
  uint64_t Next() {
    state += 0xA0761D6478BD642FULL;
    const unsigned __int128 t = static_cast<unsigned __int128>(state) * (state ^ 0xE7037ED1A0B428DBULL);
    return static_cast<uint64_t>(t >> 64) ^ static_cast<uint64_t>(t);
  }
};

// Splits `total` into parts proportional to `weights` (exact integer sum).
void Split(int64_t total, const double* weights, int n, int64_t* out);

// The events of a Poisson process, `rate` a trading day, counted at any day without the days
// before it: the count of a block of 2^l days splits between its halves binomially, top down.
// Two descents are kept, each for days near the last it was asked about (a day's neighbours
// cost a level or two); a descent far from its last starts from the blocks it shares with the
// other one.
class EventCounts {
 public:
  EventCounts(uint64_t key, double rate);
  // Events before day `day` (in [0, 2^18)) and on it, through descent `path` (0 or 1).
  void At(int64_t day, int path, int64_t* before, int64_t* on);

 private:
  static constexpr int kLevels = 18;
  struct Path {
    int64_t day = -1;
    // By level l: the events of the block of 2^l days holding `day` and those before it.
    std::array<int64_t, kLevels + 1> count{}, before{};
  };
  uint64_t key_;
  int64_t total_;
  std::array<Path, 2> paths_;
};

// A whole number that steps up or down by one at the events of two Poisson processes (`rate` a
// day each) and keeps only the last `window` days' steps: stationary, its level spread
// sqrt(2 rate window), a day's change spread sqrt(4 rate), each step a single event of the day.
class WindowWalk {
 public:
  WindowWalk(uint64_t key, double rate, int64_t window);
  struct Day {
    int64_t before = 0, after = 0;  // the value at the close of day k - 1 and of day k
    int64_t ups = 0, downs = 0;     // the day's steps
  };
  Day At(int64_t k);

 private:
  int64_t window_;
  // Steps up enter with up events and leave with them a window later; downs the same. Each
  // counts the day leaving through its first descent and the day entering through its second.
  EventCounts up_, down_;
  int64_t day_ = INT64_MIN;
  Day last_;
};

}  // namespace market
}  // namespace ostrel
