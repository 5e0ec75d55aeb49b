#include "engine.h"

#include <cxxabi.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace ostrel {
namespace engine {
namespace {

constexpr int64_t kNsPerMs = 1000000;

int64_t SaturatingAdd(int64_t a, int64_t b) {
  if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) return std::numeric_limits<int64_t>::max();
  if (b < 0 && a < std::numeric_limits<int64_t>::min() - b) return std::numeric_limits<int64_t>::min();
  return a + b;
}

std::string UnsupportedText(int32_t code) {
  return "core: command code " + std::to_string(code) + " is not supported";
}

std::string TimeoutText(const UserCommand& c) {
  return "core: command " + std::to_string(c.command_id) + " got no answer within " + std::to_string(c.timeout_ms) +
         " ms";
}

std::string StoppedText(int32_t code) {
  return "core: the core was stopped; command " + std::to_string(code) + " was not carried out";
}

// Sets in_cycle back whatever way the cycle ends.
struct CycleFlag {
  explicit CycleFlag(bool& flag) : flag_(flag) { flag_ = true; }
  ~CycleFlag() { flag_ = false; }
  bool& flag_;
};

}  // namespace

// Marks the calling thread as the one inside RunOnce. The same thread calling again from inside
// a cycle is refused; another thread asks for the turn and waits for it.
class Engine::RunnerMark {
 public:
  explicit RunnerMark(Engine& engine) : engine_(engine), me_(std::this_thread::get_id()) {
    const uint64_t cycles = engine_.cycles_.load();
    std::thread::id none;
    if (engine_.runner_.compare_exchange_strong(none, me_)) {
      held_ = true;
      return;
    }
    if (none == me_) throw std::logic_error("core: RunOnce was called from inside a cycle");
    Take(true, cycles);
  }
  ~RunnerMark() {
    if (held_) engine_.LeaveTurn();
  }
  RunnerMark(const RunnerMark&) = delete;
  RunnerMark& operator=(const RunnerMark&) = delete;

  // Lets a thread that asked for the turn have it, then waits for it again (without asking).
  void Yield() {
    const uint64_t cycles = engine_.cycles_.load();
    held_ = false;
    engine_.LeaveTurn();
    Take(false, cycles);
  }
  // Whether another thread ran a cycle while this one waited for the turn last.
  bool others_ran() const { return others_ran_; }

 private:
  // `cycles`: the count before the turn was found taken or given away.
  void Take(bool ask, uint64_t cycles) {
    engine_.WaitForTurn(me_, ask);
    held_ = true;
    others_ran_ = engine_.cycles_.load() != cycles;
  }

  Engine& engine_;
  const std::thread::id me_;
  bool held_ = false;
  bool others_ran_ = false;
};

void Engine::WaitForTurn(std::thread::id me, bool ask) {
  turn_waiters_.fetch_add(1);
  bool asking = ask;
  if (asking) turn_requests_.fetch_add(1);
  struct Leave {
    Engine& engine;
    const bool& asking;
    ~Leave() {
      if (asking) engine.turn_requests_.fetch_sub(1);
      engine.turn_waiters_.fetch_sub(1);
    }
  } leave{*this, asking};
  // The runner may be blocked waiting for news: it sees the request once woken.
  if (asking) wake_.Signal();
  const auto wait = [&] {
    std::unique_lock<std::mutex> lock(turn_mutex_);
    turn_freed_.wait(lock, [&] {
      // A thread that gave its turn away takes it back only once no thread asks for it.
      if (!asking && turn_requests_.load() > 0) return false;
      std::thread::id none;
      if (!runner_.compare_exchange_strong(none, me)) return false;
      if (asking) {
        asking = false;
        turn_requests_.fetch_sub(1);
      }
      return true;
    });
  };
  if (!turn_wait_hook_) return wait();
  try {
    turn_wait_hook_(wait);
  } catch (...) {
    if (runner_.load() == me) LeaveTurn();  // a hook that failed after its wait gives the turn back
    throw;
  }
  if (runner_.load() != me) throw std::logic_error("core: the turn-wait hook returned without waiting");
}

void Engine::WakeTurnWaiters() {
  { std::lock_guard<std::mutex> lock(turn_mutex_); }
  turn_freed_.notify_all();
}

class Engine::Cycle final : public CycleContext {
 public:
  Cycle(Engine& engine, int64_t now, int64_t version) : engine_(engine), now_(now), version_(version) {}
  ServiceHost& host() override { return engine_; }
  int64_t update_version() const override { return version_; }
  int64_t now_ns() const override { return now_; }
  bool Finish(const std::shared_ptr<UserCommand>& command, int32_t result_code, std::string error_msg) override {
    return engine_.FinishInCycle(command, result_code, std::move(error_msg));
  }
  void NoteChanges(int count) override {
    if (count > 0) engine_.noted_changes_ += count;
  }

 private:
  Engine& engine_;
  const int64_t now_;
  const int64_t version_;
};

Engine::Engine(const ZvApiOptions& options, structlog::Logger* logger)
    : options_(options),
      db_(std::make_shared<NodeDb>()),
      series_(std::make_shared<md::SeriesStore>()),
      trade_units_(options.trade_unit_path),
      owner_(std::this_thread::get_id()) {
  if (logger) log_.emplace(*logger);
  if (!trade_units_.load_error().empty()) LogWarning("trading-unit file not loaded: " + trade_units_.load_error());
}

Engine::~Engine() {
  try {
    // Nobody else drives the core any more: this thread stops it fully.
    stopped_.store(true, std::memory_order_release);
    FinishStop();
  } catch (...) {
  }
  services_.clear();
}

void Engine::AddService(std::shared_ptr<Service> service) {
  if (!service) return;
  const std::string name = service->Name();
  if (FindService(name)) throw std::invalid_argument("core: a second service named " + name);
  const std::vector<int32_t> codes = service->CommandCodes();
  for (int32_t code : codes) {
    if (handlers_.count(code)) {
      throw std::invalid_argument("core: command code " + std::to_string(code) + " is answered by two services");
    }
  }
  for (int32_t code : codes) handlers_[code] = service.get();
  services_.push_back(std::move(service));
}

Service* Engine::FindService(const std::string& name) {
  for (const auto& s : services_) {
    if (s->Name() == name) return s.get();
  }
  return nullptr;
}

size_t Engine::PendingCommandCount() const {
  std::lock_guard<std::mutex> lock(submit_mutex_);
  return incoming_.size() + inflight_.size();
}

bool Engine::HasIncoming() const { return has_incoming_.load(); }

void Engine::Request(std::shared_ptr<UserCommand> command) { Submit(std::move(command), nullptr); }

void Engine::RequestWithCallback(std::shared_ptr<UserCommand> command, CommandCallback callback) {
  Submit(std::move(command), std::move(callback));
}

void Engine::Submit(std::shared_ptr<UserCommand> command, CommandCallback callback) {
  if (!command) throw std::invalid_argument("core: a command is required");
  {
    std::lock_guard<std::mutex> lock(submit_mutex_);
    if (!pending_.insert(command.get()).second) {
      throw std::invalid_argument("core: command " + std::to_string(command->command_id) + " is already pending");
    }
  }
  const bool owner = OnOwnerThread();
  try {
    RecordCommand(*command);
    if (stopped() && owner) {
      if (!in_cycle_) FinishStop();  // inside a cycle, the cycle's end does it
      Complete(Finished{command, std::move(callback), kResultStopped, StoppedText(command->command_id)});
      return;
    }
    Received r;
    r.deadline_ns = SaturatingAdd(ClockNowNs(), static_cast<int64_t>(std::max(command->timeout_ms, 0)) * kNsPerMs);
    r.injected = TakeInjection(command->command_id);
    r.command = std::move(command);
    r.callback = std::move(callback);
    std::lock_guard<std::mutex> lock(submit_mutex_);
    incoming_.push_back(std::move(r));
    has_incoming_.store(true);
  } catch (...) {
    std::lock_guard<std::mutex> lock(submit_mutex_);
    if (command) pending_.erase(command.get());
    throw;
  }
  // Taken up by the next cycle: wake a wait of another thread inside RunOnce, or of the owner's
  // next RunOnce (a request on a stopped core from another thread). A thread that enters RunOnce
  // after this look sees the request before it waits.
  const std::thread::id runner = runner_.load();
  if (!owner || (runner != std::thread::id() && runner != std::this_thread::get_id())) wake_.Signal();
}

void Engine::Complete(Finished finished) {
  UserCommand& c = *finished.command;
  {
    std::lock_guard<std::mutex> lock(submit_mutex_);
    pending_.erase(&c);
  }
  c.result_code = finished.result_code;
  c.error_msg = std::move(finished.error_msg);
  c.state = 2;
  if (finished.callback) deliveries_.push_back(Delivery{std::move(finished.command), std::move(finished.callback)});
}

bool Engine::StoreHasWork() const {
  std::lock_guard<std::recursive_mutex> lock(db_->mutex());
  const auto& reader = *db_->readers[0];
  bool unapplied = reader.last_action == db_->initial_action ? db_->head != nullptr : reader.last_action->next != nullptr;
  if (unapplied) return true;
  return reader.HasChangedNodes();
}

int64_t Engine::NextDueNs() const {
  int64_t due = kNeverDue;
  for (const auto& [seq, f] : inflight_) {
    due = std::min(due, f.deadline_ns);
    if (f.stage == Stage::kDelayed) due = std::min(due, f.release_ns);
  }
  if (!stopped()) {
    for (const auto& s : services_) due = std::min(due, s->NextDueNs());
  }
  return due;
}

bool Engine::IsDue(int64_t now) const {
  if (!deliveries_.empty() || StoreHasWork()) return true;
  if (stopped()) return false;
  if (!session_published_ || HasIncoming()) return true;
  return NextDueNs() <= now;
}

int Engine::RunOnce(int64_t wait_ms) {
  RunnerMark mark(*this);
  owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  if (stopped()) FinishStop();
  int64_t now = ClockNowNs();
  if (!IsDue(now)) {
    // Others ran cycles while this thread waited for its turn: its caller looks at them first.
    if (mark.others_ran()) return 1;
    bool others_ran = false;
    if (!stopped()) {
      if (wait_ms <= 0) return 0;
      const int64_t until = SaturatingAdd(now, std::min(wait_ms, kMaxWaitMs) * kNsPerMs);
      if (ClockIsManual()) {
        // A manual clock does not move while we wait: only look for a wake-up or a signal.
        wake_.Wait(0);
      } else if (!end_wait_.exchange(false, std::memory_order_acq_rel)) {  // no EndWait since the last wait
        others_ran = WaitForNews(mark, now, until);
      }
    }
    // Stopped from another thread (before or during the wait): fail what is pending here.
    if (stopped()) FinishStop();
    now = ClockNowNs();
    if (!IsDue(now)) return others_ran ? 1 : 0;
  }
  return RunCycle(now);
}

bool Engine::WaitForNews(RunnerMark& mark, int64_t& now, int64_t until) {
  bool others_ran = false;
  const auto wait = [&] {
    for (;;) {
      const int64_t left = std::min(until, NextDueNs()) - now;
      if (left <= 0) break;
      WakeFd::Result r = wake_.Wait((left + kNsPerMs - 1) / kNsPerMs);
      now = ClockNowNs();
      if (r == WakeFd::Result::kInterrupted || stopped() || now >= until || IsDue(now)) break;
      if (r == WakeFd::Result::kWoken && end_wait_.exchange(false, std::memory_order_acq_rel)) break;
      if (turn_requests_.load() > 0) {
        mark.Yield();
        now = ClockNowNs();
        if (mark.others_ran()) {
          others_ran = true;
          break;
        }
        if (stopped() || IsDue(now)) break;
      }
    }
  };
  if (wait_hook_) {
    wait_hook_(wait);
  } else {
    wait();
  }
  return others_ran;
}

void Engine::PublishQuietUpdate() {
  // Already quiet: nothing to publish (checked before the mark, which costs two atomics).
  if (quiet_.load(std::memory_order_relaxed)) return;
  RunnerMark mark(*this);
  if (quiet_.exchange(true, std::memory_order_relaxed)) return;
  std::lock_guard<std::recursive_mutex> lock(db_->mutex());
  series_->version = ++update_;
  db_->readers[0]->ClearViewChanges();
  db_->readers[0]->PublishChanged();
  db_->readers[0]->SetChangeVersion(update_ + 1);
}

void Engine::EndUpdate() {
  // Two numbers move on; nothing in the store is walked or locked.
  db_->readers[0]->EndUpdate(update_);
}

int Engine::RunCycle(int64_t now) {
  CycleFlag flag(in_cycle_);
  quiet_.store(false, std::memory_order_relaxed);
  cycle_error_ = nullptr;
  noted_changes_ = 0;
  finishing_.clear();
  const int64_t version = ++update_;
  cycles_.fetch_add(1, std::memory_order_relaxed);
  Cycle ctx(*this, now, version);

  // (2) Start update u+1. The store lock is held from here to the change callbacks: the steps
  // below take it again many times, which costs next to nothing while this thread holds it.
  std::unique_lock<std::recursive_mutex> store_lock(db_->mutex());
  series_->version = version;
  db_->readers[0]->SetChangeVersion(version);
  db_->readers[0]->ClearViewChanges();
  if (!stopped()) {
    for (const auto& s : services_) {
      try {
        s->OnUpdateBegin(version);
      } catch (...) {
        NoteError(std::current_exception());
      }
    }
    if (!session_published_) {
      auto session = std::make_shared<md::Session>();
      session->status = 1;
      session->session_id = "md_session";
      db_->Append(std::move(session));
      session_published_ = true;
    }
  }

  // (3) Commands and market events.
  if (!stopped()) {
    arrived_.clear();
    {
      std::lock_guard<std::mutex> lock(submit_mutex_);
      arrived_.swap(incoming_);
      has_incoming_.store(false, std::memory_order_release);
    }
    for (Received& r : arrived_) {
      const InjectionKind kind = r.injected.kind;
      if (kind == InjectionKind::kFail) {
        finishing_.push_back(Finished{r.command, std::move(r.callback), r.injected.result_code, r.injected.error_msg});
        continue;
      }
      const uint64_t seq = next_seq_++;
      InFlight f;
      f.command = r.command;
      f.callback = std::move(r.callback);
      f.deadline_ns = r.deadline_ns;
      if (kind == InjectionKind::kDelay) {
        f.stage = Stage::kDelayed;
        f.release_ns = SaturatingAdd(now, r.injected.delay_ns);
      } else if (kind == InjectionKind::kNoAnswer) {
        f.stage = Stage::kUnanswered;
      }
      const Stage stage = f.stage;
      inflight_index_[f.command.get()] = seq;
      inflight_.emplace(seq, std::move(f));
      if (stage == Stage::kWithService) Dispatch(ctx, seq);
    }
    arrived_.clear();
    std::vector<uint64_t> released;
    for (const auto& [seq, f] : inflight_) {
      if (f.stage == Stage::kDelayed && f.release_ns <= now) released.push_back(seq);
    }
    for (uint64_t seq : released) {
      auto it = inflight_.find(seq);
      if (it == inflight_.end()) continue;
      it->second.stage = Stage::kWithService;
      Dispatch(ctx, seq);
    }
    for (const auto& s : services_) {
      try {
        s->OnCycle(ctx);
      } catch (...) {
        NoteError(std::current_exception());
      }
    }
    std::vector<std::shared_ptr<UserCommand>> expired;
    for (const auto& [seq, f] : inflight_) {
      if (f.deadline_ns <= now) expired.push_back(f.command);
    }
    for (const auto& c : expired) FinishInCycle(c, kResultTimeout, TimeoutText(*c));
  }

  // (4) Reader 0 applies every appended action (views notified). A throwing view callback
  // stops neither the other views nor the later actions; its error is kept for the caller.
  std::exception_ptr apply_error;
  const size_t applied = db_->ApplyPending(0, apply_error);
  if (apply_error) NoteError(apply_error);

  // (5) Publish, then the outcome of the commands finished in this cycle (state = 2 last).
  db_->readers[0]->PublishChanged();
  // What is applied from here on is published by the next update.
  db_->readers[0]->SetChangeVersion(version + 1);
  // Swapped, not moved out, so that both buffers keep their room for the next cycles.
  completing_.clear();
  completing_.swap(finishing_);
  for (Finished& f : completing_) Complete(std::move(f));
  const size_t finished = completing_.size();
  completing_.clear();

  // (6) Change callbacks, then AsyncRequest callbacks (each exactly once).
  // A callback's error is noted; a thread being ended (pthread_exit) unwinds on.
  const auto noting_error = [this](const auto& call) {
    try {
      call();
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      NoteError(std::current_exception());
    }
  };
  noting_error([&] { db_->readers[0]->RunChangeCallbacks(); });
  store_lock.unlock();
  delivering_.clear();
  delivering_.swap(deliveries_);
  for (Delivery& d : delivering_) noting_error([&] { d.callback(d.command); });
  const size_t delivered = delivering_.size();
  delivering_.clear();
  if (cycle_end_hook_) noting_error(cycle_end_hook_);

  // (7) Release what no reader needs.
  {
    std::lock_guard<std::recursive_mutex> lock(db_->mutex());
    db_->ReleaseAppliedActions();
  }
  // Stop() called by a callback of this cycle: the pending commands fail now.
  if (stopped()) FinishStop();

  const size_t count = applied + finished + delivered + static_cast<size_t>(noted_changes_);
  if (cycle_error_) {
    std::exception_ptr error = cycle_error_;
    cycle_error_ = nullptr;
    std::rethrow_exception(error);
  }
  return static_cast<int>(std::clamp<size_t>(count, 1, std::numeric_limits<int>::max()));
}

void Engine::Dispatch(Cycle& cycle, uint64_t seq) {
  auto it = inflight_.find(seq);
  if (it == inflight_.end()) return;
  std::shared_ptr<UserCommand> command = it->second.command;
  auto handler = handlers_.find(command->command_id);
  if (handler == handlers_.end()) {
    FinishInCycle(command, kResultUnsupported, UnsupportedText(command->command_id));
    return;
  }
  Service* service = handler->second;
  try {
    service->OnCommand(cycle, command);
  } catch (const std::exception& e) {
    FinishInCycle(command, kResultServiceError,
                  "core: " + service->Name() + " failed on command " + std::to_string(command->command_id) + ": " +
                      e.what());
  } catch (...) {
    FinishInCycle(command, kResultServiceError,
                  "core: " + service->Name() + " failed on command " + std::to_string(command->command_id));
  }
}

bool Engine::FinishInCycle(const std::shared_ptr<UserCommand>& command, int32_t result_code, std::string error_msg) {
  if (!command) return false;
  auto idx = inflight_index_.find(command.get());
  if (idx == inflight_index_.end()) return false;
  auto it = inflight_.find(idx->second);
  finishing_.push_back(Finished{it->second.command, std::move(it->second.callback), result_code, std::move(error_msg)});
  inflight_.erase(it);
  inflight_index_.erase(idx);
  return true;
}

void Engine::Stop() {
  // Any thread: set the flag and end the wait. The owning thread fails what is pending, at
  // once when it is the caller, else as soon as its RunOnce sees the flag.
  if (!stopped_.exchange(true, std::memory_order_acq_rel)) wake_.Signal();
  if (OnOwnerThread() && !in_cycle_) FinishStop();
}

void Engine::EndWait() {
  end_wait_.store(true, std::memory_order_release);
  wake_.Signal();
}

void Engine::FinishStop() {
  if (!stop_finished_) {
    stop_finished_ = true;
    for (const auto& s : services_) {
      try {
        s->OnStop();
      } catch (const std::exception& e) {
        LogWarning("service " + s->Name() + " failed to stop: " + e.what());
      } catch (...) {
        LogWarning("service " + s->Name() + " failed to stop");
      }
    }
  }
  FailAllForStop();
}

void Engine::FailAllForStop() {
  std::deque<Received> arrived;
  {
    std::lock_guard<std::mutex> lock(submit_mutex_);
    arrived.swap(incoming_);
    has_incoming_.store(false, std::memory_order_release);
  }
  for (Received& r : arrived) {
    int32_t code = r.command->command_id;
    Complete(Finished{std::move(r.command), std::move(r.callback), kResultStopped, StoppedText(code)});
  }
  std::map<uint64_t, InFlight> kept;
  kept.swap(inflight_);
  inflight_index_.clear();
  for (auto& [seq, f] : kept) {
    int32_t code = f.command->command_id;
    Complete(Finished{std::move(f.command), std::move(f.callback), kResultStopped, StoppedText(code)});
  }
}

void Engine::NoteError(std::exception_ptr error) {
  if (!cycle_error_) {
    cycle_error_ = std::move(error);
    return;
  }
  // Only the first error of a cycle propagates; the others are logged.
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    LogWarning(std::string("further error in the same cycle: ") + e.what());
  } catch (...) {
    LogWarning("further error in the same cycle");
  }
}

void Engine::LogWarning(const std::string& msg) {
  if (!log_) return;
  log_->With("level", "warning").With("msg", msg).Emit(structlog::LogLevel::Warning);
}

}  // namespace engine

std::shared_ptr<ZvApi> ZvApi::Create(const ZvApiOptions& options, void* logger) {
  auto engine = std::make_shared<engine::Engine>(options, static_cast<structlog::Logger*>(logger));
  for (const ServiceFactory& factory : RegisteredServices()) engine->AddService(factory(*engine));
  return engine;
}

void SyncRequest(const std::shared_ptr<ZvApi>& api, std::shared_ptr<UserCommand> command) {
  if (!api || !command) throw std::invalid_argument("core: SyncRequest needs a core and a command");
  api->Request(command);
  while (command->state != 2) api->RunOnce(60000);
}

}  // namespace ostrel
