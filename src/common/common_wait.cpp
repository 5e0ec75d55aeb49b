// The waits on the core: the core's cycles run with the Python interpreter lock held; it is given
// up only while the core blocks, and Ctrl+C ends the waits with KeyboardInterrupt.
#include <cxxabi.h>
#include <pybind11/pybind11.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "common/common.h"

namespace {

// Longest core wait of ZvSyncRequest while Python may be waiting for a signal: a signal that
// arrives just before the core starts to wait is then seen within this time.
constexpr long kSignalSliceMs = 100;

thread_local bool t_keep_lock = false;
// PyThread_get_thread_ident() of Python's main thread.
std::atomic<unsigned long> g_main_thread{0};

bool HoldsInterpreterLock() { return Py_IsInitialized() && PyGILState_Check(); }

// Retakes the lock PyEval_SaveThread gave up. A thread that takes it while the interpreter shuts
// down is ended by Python (pthread_exit): this one stops here for good instead, before the frames
// below it would drop Python objects without the lock; the process ends around it.
void Retake(PyThreadState* state) {
  StoppingQuietlyAtExit([state] { PyEval_RestoreThread(state); });
}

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
    api->RunOnce(limit);
    ThrowOnSignal();
  }
}

void ZvSyncRequest(std::shared_ptr<ostrel::ZvApi> api, std::shared_ptr<ostrel::UserCommand> command, long wait_ms) {
  if (!api || !command) throw std::invalid_argument("ZvSyncRequest: no core api or command");
  const long cycle_ms = HoldsInterpreterLock() ? std::min(wait_ms, kSignalSliceMs) : wait_ms;
  api->Request(command);
  while (command->state != 2) {
    api->RunOnce(cycle_ms);
    // A command its first cycle finished leaves at once: Python sees its signals anyway.
    if (command->state == 2) break;
    // The command stays with the core, which finishes it at its time-out at the latest.
    ThrowOnSignal();
  }
}

void WaitInterruptibly(const std::function<bool(long slice_ms)>& step) {
  for (;;) {
    bool done = false;
    WaitWithoutInterpreterLock([&] { done = step(kSignalSliceMs); });
    if (done) return;
    ThrowOnSignal();
  }
}

void WaitWithoutInterpreterLock(const std::function<void()>& wait) {
  if (!HoldsInterpreterLock()) return wait();
  PyThreadState* const state = PyEval_SaveThread();
  try {
    wait();
  } catch (...) {
    Retake(state);
    throw;
  }
  Retake(state);
}

void StopForGood() {
  for (;;) pause();
}

HoldingInterpreterLock::HoldingInterpreterLock()
    : state_(StoppingQuietlyAtExit([] { return static_cast<int>(PyGILState_Ensure()); })) {}

HoldingInterpreterLock::~HoldingInterpreterLock() { PyGILState_Release(static_cast<PyGILState_STATE>(state_)); }

bool InterpreterFinalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  // sys.is_finalizing(), a builtin that never gives up the lock.
  PyObject* is_finalizing = PySys_GetObject("is_finalizing");  // borrowed
  if (!is_finalizing) return true;
  PyObject* answer = StoppingQuietlyAtExit([&] { return PyObject_CallObject(is_finalizing, nullptr); });
  if (!answer) {
    PyErr_Clear();
    return true;
  }
  const bool finalizing = answer == Py_True;
  Py_DECREF(answer);
  return finalizing;
#endif
}

void PrintToPython(const std::string& text) {
  HoldingInterpreterLock lock;
  if (InterpreterFinalizing()) return;
  // Plain C API calls: writing may give up the lock, and Python may end the thread as it takes
  // it back at exit.
  PyObject* line = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (!line) throw pybind11::error_already_set();
  PyObject* print = PyDict_GetItemString(PyEval_GetBuiltins(), "print");  // borrowed
  PyObject* done =
      print ? StoppingQuietlyAtExit([&] { return PyObject_CallFunctionObjArgs(print, line, nullptr); }) : nullptr;
  Py_DECREF(line);
  if (!done) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "print() is not available");
    throw pybind11::error_already_set();
  }
  Py_DECREF(done);
}

void NoteMainThread() {
  const pybind11::object main = pybind11::module_::import("threading").attr("main_thread")();
  g_main_thread.store(main.attr("ident").cast<unsigned long>(), std::memory_order_relaxed);
}

bool OnMainThread() { return PyThread_get_thread_ident() == g_main_thread.load(std::memory_order_relaxed); }

void WaitForNews(const std::function<void()>& wait) {
  if (t_keep_lock && OnMainThread()) return wait();
  WaitWithoutInterpreterLock(wait);
}

KeepingInterpreterLock::KeepingInterpreterLock() : outer_(t_keep_lock) { t_keep_lock = true; }

KeepingInterpreterLock::~KeepingInterpreterLock() { t_keep_lock = outer_; }
