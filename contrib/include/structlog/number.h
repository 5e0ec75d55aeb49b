#pragma once

// Integer and floating-point formatting of the logger.

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "structlog/string.h"

namespace structlog {

inline constexpr char int_digits[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline constexpr double power10[13] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12};
inline constexpr double round_double[13] = {0.5,   0.05,  0.005, 5e-4,  5e-5,  5e-6, 5e-7,
                                            5e-8,  5e-9,  5e-10, 5e-11, 5e-12, 5e-13};
inline constexpr double div_double[13] = {1e0,  1e-1, 1e-2, 1e-3, 1e-4,  1e-5, 1e-6,
                                          1e-7, 1e-8, 1e-9, 1e-10, 1e-11, 1e-12};

// Writes the decimal digits of v backwards, ending just before `end`, with a leading '-'
// when `negative`; returns the first character written. Needs 21 bytes.
inline char* IntegerFmt(char* end, uint64_t v, bool negative) {
  char* p = end;
  while (v >= 100) {
    const unsigned i = static_cast<unsigned>(v % 100) * 2;
    v /= 100;
    *--p = int_digits[i + 1];
    *--p = int_digits[i];
  }
  if (v < 10) {
    *--p = static_cast<char>('0' + v);
  } else {
    const unsigned i = static_cast<unsigned>(v) * 2;
    *--p = int_digits[i + 1];
    *--p = int_digits[i];
  }
  if (negative) *--p = '-';
  return p;
}

namespace detail {
inline void IntegerInto(FastBufferGuard& g, uint64_t v, bool negative) {
  char scratch[24];
  char* first = IntegerFmt(scratch + sizeof scratch, v, negative);
  g.append(first, static_cast<size_t>(scratch + sizeof scratch - first));
}
inline uint64_t Magnitude(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }
}  // namespace detail

inline void Int64Fmt(FastBuffer& buf, int64_t v) {
  FastBufferGuard g(buf, 24);
  detail::IntegerInto(g, detail::Magnitude(v), v < 0);
}

inline void Uint64Fmt(FastBuffer& buf, uint64_t v) {
  FastBufferGuard g(buf, 24);
  detail::IntegerInto(g, v, false);
}

// Longest text of SubDoubleFmt: sign, 19 integer digits, '.', 12 fraction digits (33), or a
// "%.17g" exponent form (24). Reserved as 40, not 24: 24 bytes would be overrun by large values
// with many fraction digits.
inline constexpr size_t kDoubleReserve = 40;

// v with p (0..12) fraction digits, rounded half away from zero; with `trim` trailing zero
// digits are dropped (one digit stays). NaN is the JSON string "-". Values whose integer
// part does not fit 64 bits are written in exponent form, the infinities as the JSON
// strings "inf" and "-inf". Needs kDoubleReserve bytes in `g`.
inline void SubDoubleFmt(FastBufferGuard& g, double v, uint8_t p, bool trim) {
  if (std::isnan(v)) {
    g.append("\"-\"", 3);
    return;
  }
  if (p > 12) p = 12;
  if (v > 0) {
    v += round_double[p];
  } else {
    v -= round_double[p];
  }
  if (!(std::fabs(v) < 9223372036854775808.0)) {
    if (std::isinf(v)) {
      g.append(v > 0 ? "\"inf\"" : "\"-inf\"");
    } else {
      char text[32];
      const int n = std::snprintf(text, sizeof text, "%.17g", v);
      g.append(text, static_cast<size_t>(n));
    }
    return;
  }
  const int64_t ip = static_cast<int64_t>(v);
  if (p == 0) {
    detail::IntegerInto(g, detail::Magnitude(ip), ip < 0);
    return;
  }
  if (ip == 0 && v <= -div_double[p]) {
    g.append("-0.", 3);
  } else {
    detail::IntegerInto(g, detail::Magnitude(ip), ip < 0);
    g.append('.');
  }
  uint64_t f = static_cast<uint64_t>(std::fabs(v - static_cast<double>(ip)) * power10[p]);
  if (f == 0 && trim) {
    g.append('0');
    return;
  }
  char digits[16];
  for (int i = p - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + f % 10);
    f /= 10;
  }
  size_t n = p;
  if (trim) {
    while (n > 1 && digits[n - 1] == '0') --n;
  }
  g.append(digits, n);
}

inline void DoubleFmt(FastBuffer& buf, double v, uint8_t p, bool trim) {
  FastBufferGuard g(buf, kDoubleReserve);
  SubDoubleFmt(g, v, p, trim);
}

}  // namespace structlog
