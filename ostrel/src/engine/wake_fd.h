#pragma once

#include <cstdint>

namespace ostrel {
namespace engine {

// The engine's wait: poll on an eventfd, so another thread can end it (Signal) and a signal
// delivered to the thread (Ctrl+C) ends it too.
class WakeFd {
 public:
  enum class Result { kTimeout, kWoken, kInterrupted };

  WakeFd();
  ~WakeFd();
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;

  // Thread-safe.
  void Signal();
  // Waits up to `timeout_ms` (0: only looks); consumes a pending Signal.
  Result Wait(int64_t timeout_ms);

 private:
  int fd_ = -1;
};

}  // namespace engine
}  // namespace ostrel
