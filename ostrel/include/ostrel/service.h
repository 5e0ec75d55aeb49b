#pragma once

// Plug-in interface of the core's engine: an area of the venue (market data, trading, ...)
// is a Service that the engine owns and drives from its cycles.
//
// How a cycle treats services (all on the thread that calls ZvApi::RunOnce):
//   1. The engine starts update u+1 (series store version = u+1, every live view's `changed`
//      emptied) and calls OnUpdateBegin(u+1) on every service.
//   2. Every command that arrived since the last cycle, in arrival order, goes to OnCommand of
//      the service that registered its code (codes nobody registered fail at once). The service
//      either finishes it through ctx.Finish, or keeps it and finishes it in a later cycle.
//   3. OnCycle on every service, in registration order: generate what is due by now (ticks,
//      fills, answers to commands kept earlier), appending record changes to the store.
//   4. Kept commands whose time-out has passed fail with a time-out text; Finish on them then
//      returns false.
//   5. The engine applies the appended changes (reader 0, views notified), publishes snapshots,
//      then writes each finished command's result_code and error_msg and, last, state = 2; then
//      change callbacks run; the store lock is released, then AsyncRequest callbacks and the
//      cycle-end hook (ZvApi::SetCycleEndHook) run.
// The engine waits (poll, interrupted by signals) until the earliest NextDueNs of any service,
// the earliest command time-out, a Wake() or the caller's limit. After Stop() no service method
// but OnStop is called again.

#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ostrel/user_command.h"
#include "ostrel/zv_api.h"

namespace structlog {
class Logger;
}

namespace ostrel {

class Service;

// "Nothing planned" for NextDueNs.
constexpr int64_t kNeverDue = std::numeric_limits<int64_t>::max();

// What the engine offers a service for the service's whole life.
class ServiceHost {
 public:
  virtual ~ServiceHost() = default;
  // The options the core was created with (market seed, md_url, live tick interval, backtest
  // service, trade unit path, ...).
  virtual const ZvApiOptions& options() const = 0;
  // The record store. Append record changes only inside a cycle (OnCommand/OnCycle); readers
  // other than reader 0 are not created.
  virtual NodeDb& node_db() = 0;
  // The series store (ZvApi::GetSeriesStore). The engine sets its `version` to u+1 at the start
  // of every busy update; the market fills its nodes and stamps them with that version.
  virtual md::SeriesStore& series_store() = 0;
  virtual TradeUnitStore& trade_unit_store() = 0;
  virtual future::AccountHisStore& account_his_store() = 0;
  // The logger handed to ZvApi::Create; may be null. Use only on the cycle thread.
  virtual structlog::Logger* logger() = 0;
  // Version of the latest started update (0 before the first busy cycle).
  virtual int64_t update_version() const = 0;
  // The engine's monotonic clock in ns (replaced by a manual clock in tests): use it for every
  // due time and interval. Record times come from NowAsEpochNano.
  virtual int64_t SteadyNowNs() const = 0;
  // Another registered service by Name(), or null.
  virtual Service* FindService(const std::string& name) = 0;
  // Thread-safe: ends the engine's current wait so NextDueNs is asked again (for producers
  // on other threads, which must only enqueue).
  virtual void Wake() = 0;
  // Inside a cycle: an exception a store callback threw while the service applied changes
  // itself (ApplyPending in a command). The engine keeps it for the caller of RunOnce, so the
  // command and the cycle still finish.
  virtual void NoteCallbackError(std::exception_ptr error) { std::rethrow_exception(error); }
};

// What a service may do inside one cycle.
class CycleContext {
 public:
  virtual ~CycleContext() = default;
  virtual ServiceHost& host() = 0;
  // Version of this update (u+1): stamp changed series nodes with it.
  virtual int64_t update_version() const = 0;
  // The engine clock as of the start of this cycle (fixed for the cycle).
  virtual int64_t now_ns() const = 0;
  // Finishes `command`: once the record changes appended so far are applied and published,
  // result_code and error_msg are written, then state = 2. Write command-specific outputs
  // (order_id) before calling it. Returns false, changing nothing, when the command is already
  // finished (timed out, stopped) or was finished earlier in this cycle.
  virtual bool Finish(const std::shared_ptr<UserCommand>& command, int32_t result_code,
                      std::string error_msg = std::string()) = 0;
  // Counts changes made outside the record store (series nodes) so the cycle reports news.
  virtual void NoteChanges(int count) = 0;
};

class Service {
 public:
  virtual ~Service() = default;
  // Unique name ("market", "trading", ...).
  virtual std::string Name() const = 0;
  // Command codes this service answers.
  virtual std::vector<int32_t> CommandCodes() const = 0;
  // One command of its codes, once per command. Exceptions fail the command with their text.
  virtual void OnCommand(CycleContext& ctx, const std::shared_ptr<UserCommand>& command) = 0;
  // Start of update `version` (busy cycles only).
  virtual void OnUpdateBegin(int64_t version) { (void)version; }
  // Generate what is due by ctx.now_ns(); called in every busy cycle.
  virtual void OnCycle(CycleContext& ctx) { (void)ctx; }
  // Engine-clock time at which OnCycle next has work; <= now means now; kNeverDue for none.
  virtual int64_t NextDueNs() const { return kNeverDue; }
  // The core stops: stop producing. Kept commands are failed by the engine.
  virtual void OnStop() {}
};

// Services that ZvApi::Create instantiates: every registered factory, by ascending order (ties:
// registration order). Register from a namespace-scope object in the area's own unit:
//   static ostrel::ServiceRegistration reg(10, [](ostrel::ServiceHost& h) {
//     return std::make_shared<MarketService>(h); });
using ServiceFactory = std::function<std::shared_ptr<Service>(ServiceHost&)>;

struct ServiceRegistration {
  ServiceRegistration(int order, ServiceFactory factory);
};

// The registered factories, sorted as ZvApi::Create uses them.
std::vector<ServiceFactory> RegisteredServices();

}  // namespace ostrel
