#pragma once

// The thread that runs the core's loop. One for the core: every ZvApi of the process shares one
// is_changing window, which any object's wait_update ends. The first thread that calls
// wait_update owns the loop until it ends (its Python thread state goes); then the next thread to
// call wait_update takes it. wait_update, orders, the strategy tools and close() are refused on
// any other thread than a living owner. Defined in api_impl.cpp.

namespace Zelvar2 {

// Text of a loop's call made on another thread than the loop's.
extern const char* const kLoopThreadText;

// wait_update's check: the calling thread takes the loop when nobody owns it; on another thread
// than the owner std::runtime_error (kLoopThreadText). Nothing once the core stopped: the call
// then answers with its closed object's text.
void ClaimLoopThread();
// The other calls' check: std::runtime_error (kLoopThreadText) on another thread than the owner;
// nothing while no thread owns the loop (before the first wait_update, after its owner ended), or
// once the core stopped.
void CheckLoopThread();

}  // namespace Zelvar2
