#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace zvtest {

// Sets TZ for the scope of a test and restores the previous value.
class TzGuard {
 public:
  explicit TzGuard(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~TzGuard() {
    if (had_) setenv("TZ", old_.c_str(), 1); else unsetenv("TZ");
    tzset();
  }
  TzGuard(const TzGuard&) = delete;
  TzGuard& operator=(const TzGuard&) = delete;

 private:
  std::string old_;
  bool had_ = false;
};

}  // namespace zvtest
