#pragma once

// The core's engine: the cycle, the commands and their time-outs, the services.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ostrel/account_his_store.h"
#include "ostrel/series_store.h"
#include "ostrel/service.h"
#include "ostrel/trade_unit_store.h"
#include "ostrel/zv_api.h"
#include "record_store/node_db.h"
#include "structlog/structlog.h"
#include "test_hooks.h"
#include "wake_fd.h"

namespace ostrel {
namespace engine {

// Result codes of commands the engine itself fails.
constexpr int32_t kResultUnsupported = -1;   // no service handles the code
constexpr int32_t kResultTimeout = -2;       // no answer within timeout_ms
constexpr int32_t kResultStopped = -3;       // the core was stopped
constexpr int32_t kResultServiceError = -4;  // the service threw while handling it

// Largest wait of one RunOnce, whatever the caller asks (about 24 days).
constexpr int64_t kMaxWaitMs = 2147483647;

class Engine final : public ZvApi, public ServiceHost {
 public:
  Engine(const ZvApiOptions& options, structlog::Logger* logger);
  ~Engine() override;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Adds a service (before the first cycle). Throws std::invalid_argument for a second service
  // of the same name or a command code that another service already answers.
  void AddService(std::shared_ptr<Service> service);

  // ZvApi
  int RunOnce(int64_t wait_ms) override;
  void PublishQuietUpdate() override;
  void EndUpdate() override;
  void Request(std::shared_ptr<UserCommand> command) override;
  void RequestWithCallback(std::shared_ptr<UserCommand> command, CommandCallback callback) override;
  std::shared_ptr<NodeDb> GetNodeDb() override { return db_; }
  std::shared_ptr<md::SeriesStore> GetSeriesStore() override { return series_; }
  TradeUnitStore* GetTradeUnitStore() override { return &trade_units_; }
  future::AccountHisStore* GetAccountHisStore() override { return &history_; }
  void Stop() override;
  void EndWait() override;
  bool InCycle() const override { return runner_.load() == std::this_thread::get_id(); }
  void SetCycleEndHook(std::function<void()> hook) override { cycle_end_hook_ = std::move(hook); }
  void SetTurnWaitHook(std::function<void(const std::function<void()>& wait)> hook) override {
    turn_wait_hook_ = std::move(hook);
  }
  void SetWaitHook(std::function<void(const std::function<void()>& wait)> hook) override {
    wait_hook_ = std::move(hook);
  }

  bool stopped() const { return stopped_.load(std::memory_order_acquire); }
  // Commands received and not finished yet.
  size_t PendingCommandCount() const;

  // ServiceHost
  const ZvApiOptions& options() const override { return options_; }
  NodeDb& node_db() override { return *db_; }
  md::SeriesStore& series_store() override { return *series_; }
  TradeUnitStore& trade_unit_store() override { return trade_units_; }
  future::AccountHisStore& account_his_store() override { return history_; }
  structlog::Logger* logger() override { return log_ ? &*log_ : nullptr; }
  int64_t update_version() const override { return update_; }
  int64_t SteadyNowNs() const override { return ClockNowNs(); }
  Service* FindService(const std::string& name) override;
  void Wake() override { wake_.Signal(); }
  void NoteCallbackError(std::exception_ptr error) override { NoteError(std::move(error)); }

 private:
  enum class Stage { kDelayed, kWithService, kUnanswered };

  struct InFlight {
    std::shared_ptr<UserCommand> command;
    CommandCallback callback;
    int64_t deadline_ns = 0;
    int64_t release_ns = 0;  // kDelayed: not handed to its service before
    Stage stage = Stage::kWithService;
  };

  struct Received {
    std::shared_ptr<UserCommand> command;
    CommandCallback callback;
    int64_t deadline_ns = 0;
    InjectedOutcome injected;
  };

  struct Finished {
    std::shared_ptr<UserCommand> command;
    CommandCallback callback;
    int32_t result_code = 0;
    std::string error_msg;
  };

  struct Delivery {
    std::shared_ptr<UserCommand> command;
    CommandCallback callback;
  };

  class Cycle;
  class RunnerMark;

  // Another thread is inside RunOnce: wait until runner_ is free and take it for `me`. A thread
  // that asks for the turn ends the runner's wait for news, which then lets it have the turn.
  void WaitForTurn(std::thread::id me, bool ask);
  void LeaveTurn() {
    runner_.store(std::thread::id());
    // Waiters count themselves before they look at runner_: one that saw it taken is woken.
    if (turn_waiters_.load() > 0) WakeTurnWaiters();
  }
  void WakeTurnWaiters();

  void Submit(std::shared_ptr<UserCommand> command, CommandCallback callback);
  bool IsDue(int64_t now) const;
  int64_t NextDueNs() const;
  bool StoreHasWork() const;
  int RunCycle(int64_t now);
  // Blocks until news, `until`, a signal, EndWait or Stop; gives the turn to a thread that asks
  // for it meanwhile. True when other threads ran cycles while this one had given the turn away.
  bool WaitForNews(RunnerMark& mark, int64_t& now, int64_t until);
  void Dispatch(Cycle& cycle, uint64_t seq);
  bool FinishInCycle(const std::shared_ptr<UserCommand>& command, int32_t result_code, std::string error_msg);
  // Writes result_code, error_msg, then state = 2; queues the callback for delivery.
  void Complete(Finished finished);
  // On the owning thread once stopped: services told once, every pending command failed.
  void FinishStop();
  void FailAllForStop();
  bool OnOwnerThread() const { return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
  bool HasIncoming() const;
  void NoteError(std::exception_ptr error);
  void LogWarning(const std::string& msg);

  const ZvApiOptions options_;
  std::optional<structlog::Logger> log_;  // the engine's own copy of the caller's logger
  std::shared_ptr<NodeDb> db_;
  std::shared_ptr<md::SeriesStore> series_;
  TradeUnitStore trade_units_;
  future::AccountHisStore history_;
  WakeFd wake_;

  std::vector<std::shared_ptr<Service>> services_;
  std::unordered_map<int32_t, Service*> handlers_;

  std::atomic<bool> stopped_{false};
  std::atomic<bool> end_wait_{false};  // EndWait was called; taken by the next wait
  bool stop_finished_ = false;  // FinishStop told the services
  // The thread that drives the core: the creator, then the last caller of RunOnce.
  std::atomic<std::thread::id> owner_;
  std::atomic<std::thread::id> runner_;  // inside RunOnce; id() when none
  // Threads waiting for runner_ to be free count themselves here and wait on turn_freed_.
  std::atomic<int> turn_waiters_{0};
  std::atomic<int> turn_requests_{0};  // those of the waiters that asked for the turn
  std::atomic<uint64_t> cycles_{0};    // cycles run, by any thread
  std::mutex turn_mutex_;
  std::condition_variable turn_freed_;
  std::function<void(const std::function<void()>& wait)> turn_wait_hook_;
  std::function<void(const std::function<void()>& wait)> wait_hook_;
  bool in_cycle_ = false;
  bool session_published_ = false;
  int64_t update_ = 0;
  std::atomic<bool> quiet_{false};  // the last update published was an empty one

  // Requests may come from any thread: incoming_ and pending_ are guarded by submit_mutex_.
  mutable std::mutex submit_mutex_;
  std::deque<Received> incoming_;  // received since the last cycle
  std::atomic<bool> has_incoming_{false};  // !incoming_.empty(), readable without the lock
  std::unordered_set<const UserCommand*> pending_;  // submitted and not finished
  std::deque<Received> arrived_;   // the cycle's share of incoming_ (kept to reuse its memory)

  uint64_t next_seq_ = 0;
  std::map<uint64_t, InFlight> inflight_;                     // by arrival
  std::unordered_map<const UserCommand*, uint64_t> inflight_index_;
  std::vector<Finished> finishing_;                           // finished in this cycle
  std::vector<Finished> completing_;                          // finishing_ while they complete
  std::deque<Delivery> deliveries_;                           // callbacks due
  std::deque<Delivery> delivering_;                           // the cycle's share of deliveries_
  std::exception_ptr cycle_error_;                            // first error of this cycle
  std::function<void()> cycle_end_hook_;                      // runs once the store is unlocked
  int noted_changes_ = 0;
};

}  // namespace engine
}  // namespace ostrel
