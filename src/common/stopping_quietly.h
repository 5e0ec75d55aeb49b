#pragma once

// The one way C++ calls the C API into Python where another thread than the importing one may
// be: Python ends such a thread as it retakes the interpreter lock while the interpreter shuts
// down, and the thread must not unwind frames that would drop Python objects without the lock.

// Where Python ends this thread at exit (it retakes the interpreter lock as the interpreter shuts
// down): the thread stops there for good, holding on to what it has. Never returns.
[[noreturn]] void StopForGood();
// Runs `call`, a plain C API call into Python (no C++ object to destroy between it and here):
// should Python end the thread inside it, the thread stops here instead of unwinding frames that
// would drop Python objects without the lock.
template <typename F>
auto StoppingQuietlyAtExit(F&& call) -> decltype(call()) {
  try {
    return call();
  } catch (...) {
    // A plain C API call throws nothing of C++'s own: this is Python's forced unwind, which
    // carries no C++ object (a catch by reference to abi::__forced_unwind binds to null).
    StopForGood();
  }
}
