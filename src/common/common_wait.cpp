// The waits on the core: they give up the Python interpreter lock around core cycles, and
// Ctrl+C ends them with KeyboardInterrupt.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "common/common.h"

namespace {

// Longest core cycle of ZvSyncRequest while Python may be waiting for a signal: a signal that
// arrives just before the core starts to wait is then seen within this time.
constexpr long kSignalSliceMs = 100;

bool HoldsInterpreterLock() { return Py_IsInitialized() && PyGILState_Check(); }

// Releases the interpreter lock for its lifetime when this thread holds it; retakes it on
// every exit, exceptions included.
class LockReleased {
 public:
  LockReleased() {
    if (HoldsInterpreterLock()) release_.emplace();
  }
  bool released() const { return release_.has_value(); }
  // Runs Python's signal handlers (with the lock retaken for the call); true when one raised,
  // its exception then pending for error_already_set.
  bool SignalRaised() const {
    if (!release_) return false;
    pybind11::gil_scoped_acquire held;
    return PyErr_CheckSignals() != 0;
  }

 private:
  std::optional<pybind11::gil_scoped_release> release_;
};

// With the lock held: raises what a Python signal handler raised (KeyboardInterrupt for Ctrl+C).
void ThrowOnSignal() {
  if (HoldsInterpreterLock() && PyErr_CheckSignals() != 0) throw pybind11::error_already_set();
}

}  // namespace

void RunUntilReady(std::shared_ptr<ostrel::ZvApi> api, std::function<bool()> condition, int limit) {
  RunUntilReady(std::move(api), std::move(condition), limit, [] { return std::chrono::steady_clock::now(); });
}

void RunUntilReady(std::shared_ptr<ostrel::ZvApi> api, std::function<bool()> condition, int limit,
                   const SteadyNow& steady_now) {
  const auto start = steady_now();
  for (;;) {
    if (condition()) return;
    if (steady_now() - start > std::chrono::seconds(limit)) {
      throw std::runtime_error("接收数据超时，请检查客户端及网络是否正常.");
    }
    if (!api) throw std::invalid_argument("RunUntilReady: no core api");
    {
      LockReleased released;
      api->RunOnce(limit);
    }
    ThrowOnSignal();
  }
}

void ZvSyncRequest(std::shared_ptr<ostrel::ZvApi> api, std::shared_ptr<ostrel::UserCommand> command, long wait_ms) {
  if (!api || !command) throw std::invalid_argument("ZvSyncRequest: no core api or command");
  bool interrupted = false;
  {
    LockReleased released;
    const long cycle_ms = released.released() ? std::min(wait_ms, kSignalSliceMs) : wait_ms;
    api->Request(command);
    while (command->state != 2) {
      api->RunOnce(cycle_ms);
      // A command its first cycle finished leaves at once: Python sees its signals anyway.
      if (command->state == 2) break;
      if (released.SignalRaised()) {
        interrupted = true;
        break;
      }
    }
  }
  // The command stays with the core, which finishes it at its time-out at the latest.
  if (interrupted) throw pybind11::error_already_set();
}

void WaitInterruptibly(const std::function<bool(long slice_ms)>& step) {
  bool interrupted = false;
  {
    LockReleased released;
    while (!step(kSignalSliceMs)) {
      if (released.SignalRaised()) {
        interrupted = true;
        break;
      }
    }
  }
  if (interrupted) throw pybind11::error_already_set();
}

void WaitWithoutInterpreterLock(const std::function<void()>& wait) {
  LockReleased released;
  wait();
}
