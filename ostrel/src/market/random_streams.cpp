#include "market/random_streams.h"

#include <algorithm>
#include <cmath>

namespace ostrel {
namespace market {

const std::array<float, 4096> kExponential = [] {
  std::array<float, 4096> t{};
  for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<float>(-std::log((static_cast<double>(i) + 0.5) / 4096.0));
  return t;
}();

void Split(int64_t total, const double* weights, int n, int64_t* out) {
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += weights[i];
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
    const int64_t cum = i == n - 1 ? total : static_cast<int64_t>(acc * scale);
    out[i] = std::max<int64_t>(0, cum - prev);
    prev = std::max(prev, cum);
  }
}

namespace {

// Binomial(n, 1/2) from 64 bits: exact up to 64, else normal.
int64_t HalfOf(int64_t n, uint64_t h) {
  if (n <= 64) return __builtin_popcountll(n == 64 ? h : h & ((uint64_t{1} << n) - 1));
  const double half = 0.5 * static_cast<double>(n);
  const int64_t v = static_cast<int64_t>(std::floor(half + 0.5 + 0.5 * std::sqrt(static_cast<double>(n)) * Normal(h)));
  return std::min(n, std::max<int64_t>(0, v));
}

}  // namespace

void EventCounts::At(int64_t day, int64_t* before, int64_t* on) {
  int level = kLevels;
  if (day_ < 0) {
    const double mean = rate_ * static_cast<double>(int64_t{1} << kLevels);
    const double total = std::floor(mean + 0.5 + std::sqrt(mean) * Normal(Mix64(key_)));
    lo_[kLevels] = 0;
    count_[kLevels] = std::max<int64_t>(0, static_cast<int64_t>(total));
    before_[kLevels] = 0;
  } else if (day != day_) {
    // The blocks above the highest bit in which the days differ are the same.
    level = 64 - __builtin_clzll(static_cast<uint64_t>(day ^ day_));
  } else {
    level = 0;
  }
  for (; level > 0; --level) {
    const size_t l = static_cast<size_t>(level);
    const int64_t half = int64_t{1} << (level - 1);
    const int64_t left = HalfOf(count_[l], Mix64(key_ + (static_cast<uint64_t>(lo_[l]) << 5) + l));
    if (day < lo_[l] + half) {
      lo_[l - 1] = lo_[l];
      count_[l - 1] = left;
      before_[l - 1] = before_[l];
    } else {
      lo_[l - 1] = lo_[l] + half;
      count_[l - 1] = count_[l] - left;
      before_[l - 1] = before_[l] + left;
    }
  }
  day_ = day;
  *before = before_[0];
  *on = count_[0];
}

WindowWalk::WindowWalk(uint64_t key, double rate, int64_t window)
    : window_(window),
      up_in_(Mix64(key ^ 0x11), rate),
      up_out_(Mix64(key ^ 0x11), rate),
      down_in_(Mix64(key ^ 0x22), rate),
      down_out_(Mix64(key ^ 0x22), rate) {}

WindowWalk::Day WindowWalk::At(int64_t k) {
  if (k == day_) return last_;
  // The value at the close of day k holds the events of days k + 1 .. k + window.
  int64_t ub_in = 0, u_in = 0, ub_out = 0, u_out = 0, db_in = 0, d_in = 0, db_out = 0, d_out = 0;
  up_in_.At(k + window_, &ub_in, &u_in);
  up_out_.At(k, &ub_out, &u_out);
  down_in_.At(k + window_, &db_in, &d_in);
  down_out_.At(k, &db_out, &d_out);
  last_.before = (ub_in - ub_out) - (db_in - db_out);
  last_.after = last_.before + (u_in - u_out) - (d_in - d_out);
  last_.ups = u_in + d_out;
  last_.downs = u_out + d_in;
  day_ = k;
  return last_;
}

}  // namespace market
}  // namespace ostrel
