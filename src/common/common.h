#pragma once

// Helpers shared by the module: times and dates at UTC+8, log-file naming, the executable's
// directory, symbol texts, and the two ways the Python thread waits on the core.

#include <cxxabi.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "common/stopping_quietly.h"
#include "ostrel/user_command.h"
#include "ostrel/zv_api.h"

namespace Zelvar2 {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The request ids' generator (Lehmer's, modulo 2^31 - 1): the state a number seeds (never 0), and
// the state after `state`, whose text is the next id.
constexpr uint64_t kLehmerModulus = 2147483647;
constexpr uint64_t kLehmerMultiplier = 16807;
inline uint64_t LehmerSeed(uint64_t raw) {
  const uint64_t seed = raw % kLehmerModulus;
  return seed == 0 ? 1 : seed;
}
inline uint64_t LehmerNext(uint64_t state) { return state * kLehmerMultiplier % kLehmerModulus; }
}  // namespace Zelvar2

// "YYYY-MM-DD HH:MM:SS.ffffff" at UTC+8.
std::string EpochNanoToHumanTime(int64_t epoch_nano);
// "YYYY-MM-DD" at UTC+8.
std::string GetDateStr(int64_t epoch_nano);
// The machine's local time now as "%Y%m%d%H%M%S " (with the trailing blank).
std::string NowAsString();
pid_t GetPID();
// Directory of the running executable (empty when /proc/self/exe cannot be read).
std::filesystem::path exe_path();
// "." and "@" become "_": SHFE.cu2201 -> SHFE_cu2201.
std::string TrimSymbol(std::string symbol);
// |a - b| < 1e-6.
bool DoubleEqual(double a, double b);
// Throws std::invalid_argument "<name> must not hold a NUL character" when `id` holds one: ids
// become record keys, which C strings would cut short at it.
void RefuseNulInId(const std::string& id, const char* name);
// `text` with each maximal part of it that is not UTF-8 replaced by U+FFFD, as Python's
// "replace" decoding does: fit for a Python text.
std::string ValidUtf8(const std::string& text);

// The waits below are called on a Python thread holding the interpreter lock. The core's cycles
// run with it held, so everything Python can see changes under it; it is given up only while the
// core blocks waiting for news or for its turn (the hooks below), and they return with it held.

// Returns once `condition` (tested with the lock held) holds. Between tests it runs one core
// cycle with wait limit `limit` ms; once more than `limit` seconds have passed it throws
// std::runtime_error "接收数据超时，请检查客户端及网络是否正常.".
void RunUntilReady(std::shared_ptr<ostrel::ZvApi> api, std::function<bool()> condition, int limit);
// As above, reading the steady clock through `steady_now`.
using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;
void RunUntilReady(std::shared_ptr<ostrel::ZvApi> api, std::function<bool()> condition, int limit,
                   const SteadyNow& steady_now);

// Submits `command` and runs core cycles (wait limit `wait_ms`, in slices that let Ctrl+C through)
// until its state is 2. No time limit of its own: the core finishes every command.
void ZvSyncRequest(std::shared_ptr<ostrel::ZvApi> api, std::shared_ptr<ostrel::UserCommand> command, long wait_ms);

// Calls `step(slice_ms)` until it returns true, each call waiting at most `slice_ms` for what it
// waits on, with the lock released; between calls Python's signal handlers run, and one that
// raises (Ctrl+C: KeyboardInterrupt) ends the wait with its exception.
void WaitInterruptibly(const std::function<bool(long slice_ms)>& step);

// Runs `wait` with the interpreter lock given up when this thread holds it (the core's turn-wait
// hook, among others), and retakes it however `wait` ends. A thread that Python ends as it
// retakes the lock at exit stops there quietly and for good.
void WaitWithoutInterpreterLock(const std::function<void()>& wait);
// Holds the interpreter lock for its scope, on any thread, whether the thread held it before or
// not. A thread that Python ends as it takes the lock at exit stops there quietly and for good.
class HoldingInterpreterLock {
 public:
  HoldingInterpreterLock();
  ~HoldingInterpreterLock();
  HoldingInterpreterLock(const HoldingInterpreterLock&) = delete;
  HoldingInterpreterLock& operator=(const HoldingInterpreterLock&) = delete;

 private:
  int state_;  // PyGILState_STATE
};
// True once the interpreter shuts down. Call with the interpreter lock held.
bool InterpreterFinalizing();
// Writes `text` and a newline to sys.stdout as print() does, from any thread; nothing once the
// interpreter shuts down. Throws pybind11::error_already_set when print() raises.
void PrintToPython(const std::string& text);
// Notes Python's main thread, where signal handlers run (the module does it as it loads).
void NoteMainThread();
// Whether the calling thread is Python's main thread; any thread, holding the lock or not.
bool OnMainThread();
// The core's wait hook: as WaitWithoutInterpreterLock, except on the main thread inside a
// KeepingInterpreterLock (wait_update, whose wait keeps the lock there; on another thread it lets
// the main thread's code and signal handlers run while it waits).
void WaitForNews(const std::function<void()>& wait);
class KeepingInterpreterLock {
 public:
  KeepingInterpreterLock();
  ~KeepingInterpreterLock();
  KeepingInterpreterLock(const KeepingInterpreterLock&) = delete;
  KeepingInterpreterLock& operator=(const KeepingInterpreterLock&) = delete;

 private:
  bool outer_;
};
