// The built-in broker counters as an engine service: registers the counter login backends with
// the venue and answers the settlement confirmation (6) and the margin-rate query (13).

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "counter_logins.h"
#include "market/market_service.h"
#include "ostrel/service.h"
#include "ostrel/trading.h"
#include "record_store/commands.h"
#include "record_store/node_db.h"

namespace ostrel {
namespace counters {
namespace {

// Backend numbers the venue keys its login checks by: 0 and 5 check counter logins of the ctp and
// rohon kinds, and 3 is shared by relay and simulated-service logins.
constexpr int32_t kCtpBackend = 0;
constexpr int32_t kRelayBackend = 3;
constexpr int32_t kRohonBackend = 5;

class CounterService final : public Service {
 public:
  explicit CounterService(ServiceHost& host) : host_(host) {
    // Without the venue nothing is registered, but the service is still built and still answers
    // its two commands.
    auto* venue = dynamic_cast<trading::TradingVenue*>(host.FindService(trading::kTradingServiceName));
    if (!venue) return;
    // Counter logins set no opening balance, so the out-parameter is ignored.
    venue->RegisterLoginBackend(kCtpBackend, [](const future::ReqLogin& login, double&) {
      return CheckCounterLogin(kKindCtp, login);
    });
    venue->RegisterLoginBackend(kRohonBackend, [](const future::ReqLogin& login, double&) {
      return CheckCounterLogin(kKindRohon, login);
    });
    // No simulated-service check is passed here, so this registration refuses non-relay logins on
    // backend 3.
    venue->RegisterLoginBackend(kRelayBackend, Backend3Check(nullptr));
  }

  std::string Name() const override { return "counters"; }
  std::vector<int32_t> CommandCodes() const override {
    return {future::ConfirmSettlementInfo::kCode, future::QueryMarginRate::kCode};
  }

  void OnCommand(CycleContext& ctx, const std::shared_ptr<UserCommand>& command) override {
    auto future_command = std::dynamic_pointer_cast<future::FutureCommand>(command);
    // A command without the future-command base has no user key to check; it is thrown rather than
    // finished.
    if (!future_command) throw std::invalid_argument("command " + std::to_string(command->command_id) + " has no account");
    if (!LoggedIn(future_command->user_key)) {
      // The login check comes before both commands.
      ctx.Finish(command, trading::kResultNotLoggedIn, "账户 " + future_command->user_key + " 未登录.");
      return;
    }
    if (command->command_id == future::QueryMarginRate::kCode) {
      auto query = std::dynamic_pointer_cast<future::QueryMarginRate>(command);
      if (!query) throw std::invalid_argument("command 13 is not a margin-rate query");
      QueryMarginRate(ctx, *query, command);
      return;
    }
    // The only other routed code is the settlement confirmation, which finishes with result 0.
    ctx.Finish(command, 0);  // the settlement of a simulated account needs no reading
  }

 private:
  bool LoggedIn(const std::string& key) {
    NodeDb& db = host_.node_db();
    std::lock_guard<std::recursive_mutex> lock(db.mutex());
    auto& nodes = db.NodeMap<future::LoginContent>();
    auto it = nodes.find(key);
    // Logged in means the login node exists and has a latest version whose ready flag is set.
    return it != nodes.end() && it->second && it->second->latest && it->second->latest->ready_flag_1;
  }

  // Long and short margin ratios from the contract's margin terms; per-lot figures from its record.
  void QueryMarginRate(CycleContext& ctx, const future::QueryMarginRate& query,
                       const std::shared_ptr<UserCommand>& command) {
    // For example, exchange "X" and instrument "Y" give the key "X.Y", used both for the catalogue
    // and the instrument records.
    const std::string symbol = query.exchange_id + "." + query.instrument_id;
    auto* market = dynamic_cast<market::MarketService*>(host_.FindService("market"));
    // The catalogue is searched at the market's current time; without a market service the entry
    // is null and the query is refused as unknown.
    market::EntryPtr entry = market ? market->model().catalogue().Find(symbol, market->MarketNow()) : nullptr;
    // Empty ids are refused even when the joined key alone would match something.
    if (query.exchange_id.empty() || query.instrument_id.empty() || !entry) {
      ctx.Finish(command, trading::kResultUnknownInstrument, "合约 " + symbol + " 不存在.");
      return;
    }
    // A non-positive ratio becomes NaN rather than 0, so readers see it as unknown; for example,
    // 0.12 is reported as 0.12 on both sides, and 0.0 as NaN.
    const double ratio = entry->margin_ratio > 0.0 ? entry->margin_ratio : std::nan("");
    auto rate = std::make_shared<future::Rate>();
    rate->_user_key = query.user_key;
    rate->exchange_id = query.exchange_id;
    rate->instrument_id = query.instrument_id;
    for (auto& side : rate->margin_rates) side.ratio = ratio;
    NodeDb& db = host_.node_db();
    {
      std::lock_guard<std::recursive_mutex> lock(db.mutex());
      auto& nodes = db.NodeMap<md::Instrument>();
      auto it = nodes.find(symbol);
      // Per-lot figures are filled only when the instrument record has a latest version; otherwise
      // they keep the values the Rate was built with.
      if (it != nodes.end() && it->second && it->second->latest) {
        for (auto& side : rate->margin_rates) side.per_lot = it->second->latest->margin;
        for (auto& c : rate->commission_rates) c.per_lot = it->second->latest->commission;
      }
    }
    // The record is appended after the lock above is released, and the query then succeeds with
    // result 0.
    db.Append(std::shared_ptr<const future::Rate>(std::move(rate)));
    ctx.Finish(command, 0);
  }

  ServiceHost& host_;
};

// After the venue, whose login backends it registers.
const ServiceRegistration kCounterRegistration(110, [](ServiceHost& host) {
  return std::make_shared<CounterService>(host);
});

}  // namespace
}  // namespace counters
}  // namespace ostrel
