/*
 * Wraps a non-blocking eventfd. Signal adds 1 to its counter, and Wait polls it and then reads the
 * counter back to zero. Several Signals before one Wait therefore wake it only once.
 */
#include "wake_fd.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace ostrel {
namespace engine {

WakeFd::WakeFd() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (fd_ < 0) throw std::runtime_error(std::string("core: cannot create its wake-up event: ") + std::strerror(errno));
}

WakeFd::~WakeFd() {
  if (fd_ >= 0) ::close(fd_);
}

void WakeFd::Signal() {
  uint64_t one = 1;
  ssize_t n;
  do {
    n = ::write(fd_, &one, sizeof one);
  } while (n < 0 && errno == EINTR);
}

WakeFd::Result WakeFd::Wait(int64_t timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  // Clamps the timeout to poll's int range, and 0 or less only checks without blocking.
  int ms = timeout_ms <= 0 ? 0 : timeout_ms > 2147483647 ? 2147483647 : static_cast<int>(timeout_ms);
  int r = ::poll(&p, 1, ms);
  // poll errors other than EINTR are reported as a timeout.
  if (r < 0) return errno == EINTR ? Result::kInterrupted : Result::kTimeout;
  if (r == 0) return Result::kTimeout;
  uint64_t count;
  while (::read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
  }
  return Result::kWoken;
}

}  // namespace engine
}  // namespace ostrel
