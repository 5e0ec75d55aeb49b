#pragma once

// Time limits and sweep lengths for the build a test runs in. Under the sanitizers the code runs
// tens of times slower, more on a busy machine; CMake then sets ZV_TEST_SLOWDOWN (see
// cmake/zelvar2.cmake). A wait for another thread scales its limit by it, and the longest sweeps
// walk a shorter stretch there. The plain build keeps its limits and its full sweeps.

#include <chrono>

#ifndef ZV_TEST_SLOWDOWN
#define ZV_TEST_SLOWDOWN 1
#endif

namespace zvtest {

constexpr int kSlowdown = ZV_TEST_SLOWDOWN;
// A sanitizer build: sweeps sized for the plain build take a shorter stretch.
constexpr bool kInstrumented = kSlowdown > 1;

// A time limit given for the plain build, in the build the test runs in.
constexpr int ScaledMs(int ms) { return ms * kSlowdown; }
template <class Rep, class Period>
constexpr std::chrono::duration<Rep, Period> Scaled(std::chrono::duration<Rep, Period> limit) {
  return limit * kSlowdown;
}

}  // namespace zvtest
