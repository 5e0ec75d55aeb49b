#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ostrel/user_command.h"

namespace ostrel {

class NodeDb;
class TradeUnitStore;
namespace md {
struct SeriesStore;
class BackTestService;
}  // namespace md
namespace future {
class AccountHisStore;
}  // namespace future

// Options of a core; only the members below are set by the module.
struct ZvApiOptions {
  bool enable_market_data = true;  // first switch (the module sets it true)
  bool enable_trading = false;     // second switch (the module sets it true)
  std::string access_token;
  std::shared_ptr<md::BackTestService> backtest_service;  // empty in live mode
  std::string md_url;                                     // empty: the built-in market model
  std::string trade_unit_path;
  std::string client_app_id;
  // Settings of the built-in market (not set by the module; tests and tools may).
  uint64_t market_seed = 0;         // 0: the default, reproducible seed
  int64_t live_tick_interval_ms = 500;
};

using CommandCallback = std::function<void(std::shared_ptr<UserCommand>)>;

// The core: one per process. Everything happens inside RunOnce, on the thread that calls it.
//
// Threads. The owning thread is the one that created the core, then the last one that called
// RunOnce; it alone runs cycles, callbacks and services.
//   RunOnce, PublishQuietUpdate
//                        one thread at a time: a call from another thread while one is inside
//                        waits for it to leave (through the turn-wait hook), then runs as the
//                        owner; a call from inside a cycle throws std::logic_error. Turns are
//                        fair: a thread that has to wait asks for the turn, and a RunOnce blocked
//                        waiting for news gives its turn to it, then takes it back and waits on.
//                        A RunOnce that waited for its turn while another thread ran cycles
//                        returns 1 at once when nothing is due (its caller looks at what they
//                        changed).
//   Request, RequestWithCallback, AsyncRequest
//                        any thread: a request from another thread is queued under a lock
//                        and wakes the owner's wait; its command is finished (and its callback
//                        run) by the owner's next cycle. Read the command's outputs on the
//                        owning thread, or after it (state 2) was handed over with your own
//                        synchronisation.
//   Stop                 any thread, a signal handler's or a GUI thread: sets the flag and ends
//                        the owner's wait at once. On the owning thread the pending commands
//                        fail before it returns (from a callback: when the cycle ends);
//                        otherwise the owner fails them as soon as its RunOnce sees the flag.
//                        (An asynchronous signal handler interrupting the owning thread must
//                        not call it, since it then does that work at once.)
//   EndWait              any thread: ends the owner's current wait in RunOnce, or its next one
//                        when none is running (a producer of the owner's own data enqueued
//                        something); that RunOnce returns 0 unless something was due.
//   EndUpdate            owning thread, between cycles.
//   InCycle              any thread.
//   SetCycleEndHook, SetTurnWaitHook, SetWaitHook
//                        owning thread, between cycles, before another thread calls RunOnce.
//   GetNodeDb            any thread; reading or changing the store outside a cycle takes the
//                        store's mutex(), never while waiting.
//   GetSeriesStore, GetTradeUnitStore, GetAccountHisStore
//                        owning thread.
class ZvApi {
 public:
  // `logger` is a structlog::Logger* (may be null).
  static std::shared_ptr<ZvApi> Create(const ZvApiOptions& options, void* logger);

  virtual ~ZvApi() = default;

  // One processing cycle waiting at most wait_ms for news (<= 0: no wait); the number of
  // changes processed, 0 when nothing was due. An exception a callback threw in the cycle
  // leaves here once the cycle is complete (the first one, when several threw).
  virtual int RunOnce(int64_t wait_ms) = 0;
  // Owning thread, between cycles: ends a call of the caller's loop whose cycles brought
  // nothing. An empty update is published (series version u+1, every view's `changed` emptied,
  // prev_snapshot == snapshot everywhere), so nothing reads as changing any more. A second call
  // before the next cycle does nothing.
  virtual void PublishQuietUpdate() = 0;
  // Owning thread, between cycles: the caller's update ends here (its wait_update returns).
  // Every change since the previous call, whichever cycle made it (the cycles of the caller's
  // own requests included), belongs to the update that ends: until the next call, a record
  // node, live view or series node whose version is above reader 0's update_start() changed
  // in it (or since), and a node's PrevUpdate() is its version as of the previous call.
  virtual void EndUpdate() {}
  // Submits a command; it finishes (state 2) during a later cycle. Throws
  // std::invalid_argument for a null command or one already pending.
  virtual void Request(std::shared_ptr<UserCommand> command) = 0;
  // As Request; `callback` receives the finished command inside a later cycle.
  virtual void RequestWithCallback(std::shared_ptr<UserCommand> command, CommandCallback callback) = 0;
  virtual std::shared_ptr<NodeDb> GetNodeDb() = 0;
  virtual std::shared_ptr<md::SeriesStore> GetSeriesStore() = 0;
  virtual TradeUnitStore* GetTradeUnitStore() = 0;
  virtual future::AccountHisStore* GetAccountHisStore() = 0;
  // Idempotent: every pending and later command finishes with a failure (see Threads).
  virtual void Stop() = 0;
  // See Threads. Cores that never wait need nothing here.
  virtual void EndWait() {}
  // Whether the calling thread is inside RunOnce (in a callback of a cycle, say).
  virtual bool InCycle() const { return false; }
  // Owning thread: `hook` runs at the end of every cycle, after the change and request
  // callbacks, with the store lock released. A callback that must not block while the store
  // is locked (one that needs the Python interpreter lock) leaves its work for it. An
  // exception it throws leaves RunOnce as a callback's does. Empty: none.
  virtual void SetCycleEndHook(std::function<void()> hook) { (void)hook; }
  // A thread that finds another inside RunOnce calls `hook(wait)`, which must call wait(): it
  // returns once the caller's turn has come. The hook may give up a lock around it that the
  // running thread's callbacks need (the Python interpreter lock). Empty: wait() is called.
  virtual void SetTurnWaitHook(std::function<void(const std::function<void()>& wait)> hook) { (void)hook; }
  // RunOnce calls `hook(wait)` where it blocks waiting for news (never inside a cycle, never with
  // the store locked); the hook must call wait(). It may give up a lock for the wait that other
  // threads need meanwhile (the Python interpreter lock). Empty: wait() is called.
  virtual void SetWaitHook(std::function<void(const std::function<void()>& wait)> hook) { (void)hook; }

  template <class T>
  void AsyncRequest(std::shared_ptr<T> command, std::function<void(std::shared_ptr<T>)> handler) {
    RequestWithCallback(command, [handler](std::shared_ptr<UserCommand> done) {
      if (handler) handler(std::static_pointer_cast<T>(done));
    });
  }
};

// Submits `command` and runs cycles until it is finished (owning thread).
void SyncRequest(const std::shared_ptr<ZvApi>& api, std::shared_ptr<UserCommand> command);

}  // namespace ostrel
