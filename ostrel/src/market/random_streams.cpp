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

}  // namespace market
}  // namespace ostrel
