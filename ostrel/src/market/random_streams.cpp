/*
 * Supplies the draws that need more than a single hash: a table of exponential values, an integer
 * split by weights, and Poisson event counts reached at any day by halving a total binomially down
 * 18 levels of day blocks. WindowWalk builds on two EventCounts, one for up steps and one for down
 * steps. It reads each at day k and at day k + window through separate descents, so moving one day
 * forward reuses most of each descent.
 */
#include "market/random_streams.h"

#include <algorithm>
#include <cmath>

namespace ostrel {
namespace market {

const std::array<float, 4096> kExponential = [] {
  std::array<float, 4096> t{};
  // Uses the midpoint of slice i, so the largest value is −ln(0.5/4096) ≈ 9.01 and none is
  // infinite.
  for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<float>(-std::log((static_cast<double>(i) + 0.5) / 4096.0));
  return t;
}();

void Split(int64_t total, const double* weights, int n, int64_t* out) {
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += weights[i];
  // If the weights sum to zero, less or NaN, the whole total goes to the last part.
  if (!(sum > 0)) {
    for (int i = 0; i < n; ++i) out[i] = 0;
    if (n > 0) out[n - 1] = total;
    return;
  }
  double acc = 0;
  int64_t prev = 0;
  const double scale = static_cast<double>(total) / sum;
  for (int i = 0; i < n; ++i) {
    acc += weights[i];
    // Parts are differences of rounded-down cumulative targets, and the last target is exactly
    // total, so the parts sum to total: 10 over weights 1, 1, 1 gives 3, 3, 4.
    const int64_t cum = i == n - 1 ? total : static_cast<int64_t>(acc * scale);
    // A target that falls below an earlier one yields a part of 0, and prev keeps the highest
    // target reached.
    out[i] = std::max<int64_t>(0, cum - prev);
    prev = std::max(prev, cum);
  }
}

namespace {

// Binomial(n, 1/2) from 64 bits: exact up to 64, else normal.
int64_t HalfOf(int64_t n, uint64_t h) {
  // The set bits among n fair bits count exactly Binomial(n, 1/2); n = 64 takes all bits, since a
  // shift by 64 is undefined.
  if (n <= 64) return __builtin_popcountll(n == 64 ? h : h & ((uint64_t{1} << n) - 1));
  // Uses a normal with mean n/2 and spread sqrt(n)/2, plus 0.5 so truncation rounds, clamped to
  // 0..n.
  const double v = 0.5 * static_cast<double>(n) + 0.5 + 0.5 * std::sqrt(static_cast<double>(n)) * Normal(h);
  return v < 1.0 ? 0 : std::min(n, static_cast<int64_t>(v));
}

// Levels at and above which the blocks holding days a and b are the same.
int SharedFrom(int64_t a, int64_t b) { return a == b ? 0 : 64 - __builtin_clzll(static_cast<uint64_t>(a ^ b)); }

}  // namespace

EventCounts::EventCounts(uint64_t key, double rate) : key_(key) {
  const double mean = rate * static_cast<double>(int64_t{1} << kLevels);
  // Draws one Poisson total for all 2^18 days by its normal approximation.
  const double total = mean + 0.5 + std::sqrt(mean) * Normal(Mix64(key_));
  total_ = total < 1.0 ? 0 : static_cast<int64_t>(total);
}

void EventCounts::At(int64_t day, int path, int64_t* before, int64_t* on) {
  Path& p = paths_[static_cast<size_t>(path)];
  if (p.day != day) {
    const Path& other = paths_[static_cast<size_t>(1 - path)];
    // Example: days 4 and 6 first differ in bit 1, so their blocks of 4 days and up match and the
    // levels from 2 up can be kept.
    int level = p.day < 0 ? kLevels + 1 : SharedFrom(day, p.day);
    const int shared = other.day < 0 ? kLevels + 1 : SharedFrom(day, other.day);
    // Copies from the other descent when it shares more upper levels with the day.
    if (shared < level) {
      for (int l = shared; l <= kLevels; ++l) {
        p.count[static_cast<size_t>(l)] = other.count[static_cast<size_t>(l)];
        p.before[static_cast<size_t>(l)] = other.before[static_cast<size_t>(l)];
      }
      level = shared;
    }
    // The top level holds the whole total, with nothing before it.
    if (level > kLevels) {
      level = kLevels;
      p.count[kLevels] = total_;
      p.before[kLevels] = 0;
    }
    for (; level > 0; --level) {
      const size_t l = static_cast<size_t>(level);
      if (p.count[l] == 0) {
        // No events in the block: none in any block below.
        for (size_t q = 0; q < l; ++q) {
          p.count[q] = 0;
          p.before[q] = p.before[l];
        }
        break;
      }
      const int64_t half = int64_t{1} << (level - 1);
      const int64_t lo = day & ~(2 * half - 1);
      // Each split is keyed by its block's first day and its level, so every descent and any order
      // of days sees the same split.
      const int64_t left = HalfOf(p.count[l], Mix64(key_ + (static_cast<uint64_t>(lo) << 5) + l));
      if (day < lo + half) {
        p.count[l - 1] = left;
        p.before[l - 1] = p.before[l];
      } else {
        p.count[l - 1] = p.count[l] - left;
        p.before[l - 1] = p.before[l] + left;
      }
    }
    p.day = day;
  }
  *before = p.before[0];
  *on = p.count[0];
}

WindowWalk::WindowWalk(uint64_t key, double rate, int64_t window)
    : window_(window), up_(Mix64(key ^ 0x11), rate), down_(Mix64(key ^ 0x22), rate) {}

WindowWalk::Day WindowWalk::At(int64_t k) {
  // Returns the cached result when k is asked for again.
  if (k == day_) return last_;
  // The value at the close of day k holds the events of days k + 1 .. k + window.
  int64_t ub_in = 0, u_in = 0, ub_out = 0, u_out = 0, db_in = 0, d_in = 0, db_out = 0, d_out = 0;
  // Descent 0 follows day k and descent 1 follows day k + window, so stepping k by one moves each
  // descent by one day.
  up_.At(k, 0, &ub_out, &u_out);
  up_.At(k + window_, 1, &ub_in, &u_in);
  down_.At(k, 0, &db_out, &d_out);
  down_.At(k + window_, 1, &db_in, &d_in);
  // Steps in the window before day k: up events that entered less those that left, minus the same
  // for down events.
  last_.before = (ub_in - ub_out) - (db_in - db_out);
  last_.after = last_.before + (u_in - u_out) - (d_in - d_out);
  // A day's rises are up events entering plus down events leaving; its falls are the reverse.
  last_.ups = u_in + d_out;
  last_.downs = u_out + d_in;
  day_ = k;
  return last_;
}

}  // namespace market
}  // namespace ostrel
