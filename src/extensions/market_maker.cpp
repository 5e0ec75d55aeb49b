// ZvMarketMaker: creation, status, cancellation with its drain, and the parameter setter.
#include "extensions/market_maker.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "api/api_impl.h"
#include "api/loop_thread.h"
#include "common/list_items.h"
#include "common/quiet_call.h"
#include "extensions/tool_cast.h"

namespace py = pybind11;

namespace Zelvar2 {

namespace {

// GetStatus reports RUNNING only while status_msg equals this text exactly; any other message from
// a running strategy reads as PAUSE.
constexpr char kRunningText[] = "运行中: 做市运行中";
constexpr char kTimeRangeError[] = "做市时间段格式错误.";
// Upper bound on Stop's drain loop: past it Stop returns even though orders of the strategy may
// still be alive.
constexpr auto kDrainLimit = std::chrono::seconds(30);

// strtol with base 10 over a text: leading blanks and a sign, digits up to the first other
// character, 0 without digits.
int ReadDecimal(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }

// Adds each pair of the list to the map, the start as true and the end as false; keys already
// there stay unless a pair rewrites them, so [("900", "1130")] adds {900: true, 1130: false}.
void SetTimeRange(std::map<int, bool>& time_range, const py::handle& value) {
  if (!py::isinstance<py::list>(value)) throw std::invalid_argument(kTimeRangeError);
  for (const auto& item : ListItems(value)) {
    // An item that is not a tuple is converted with tuple(), so a two-element list is accepted as
    // a pair.
    py::tuple period = py::isinstance<py::tuple>(item) ? py::reinterpret_borrow<py::tuple>(item)
                                                       : py::tuple(py::reinterpret_borrow<py::object>(item));
    if (period.size() != 2) throw std::invalid_argument(kTimeRangeError);
    const int start = ReadDecimal(TextQuietly(period[0]));
    const int end = ReadDecimal(TextQuietly(period[1]));
    // Start is written before end, so a pair whose two ends are equal leaves that key false.
    time_range[start] = true;
    time_range[end] = false;
  }
}

}  // namespace

ZvMarketMaker::ZvMarketMaker(const py::object& api_arg, const std::string& symbol) {
  auto& owner = CastOrThrow<ZvPythonApi&>(api_arg);
  CheckLoopThread();
  api = owner.CoreApi();
  // The strategy is bound to the user key of the API object's one account.
  if (owner.accounts.size() > 1) throw std::invalid_argument("做市模块暂不支持多账户模式");
  account_key = owner.accounts.begin()->second->user_key;
  strategy = ostrel::extension::MarketMakerStrategy::Create(api);
  strategy->quote = owner.GetQuote(symbol);
  if (!strategy->quote) {
    api->Stop();
    throw std::invalid_argument("合约代码 " + symbol + " 不存在, 请检查合约代码是否填写正确.");
  }
  strategy->net_position_limit = 100;
  strategy->close_profit_limit = 10000.0;
  // Init runs with the second spread and volume at 1; both are reset to 0 right after and stay so
  // until set_market_maker changes them.
  strategy->quote_spread_2 = 1;
  strategy->quote_volume_2 = 1;
  strategy->Init(account_key);
  strategy->quote_spread_2 = 0;
  strategy->quote_volume_2 = 0;
  // Registered with the API object, which ignores a strategy it already holds.
  owner.AddMarketMakerStrategy(strategy);
}

std::string ZvMarketMaker::GetStatus() {
  if (!strategy->running) return "NOT_RUNNING";
  return strategy->status_msg == kRunningText ? "RUNNING" : "PAUSE";
}

std::string ZvMarketMaker::GetStatusMsg() const { return strategy->status_msg; }

bool ZvMarketMaker::HasAliveOrders() { return strategy->HasAliveOwnOrders(); }

// Stops the strategy first; then, unless the core is stopped, core and strategy cycles alternate
// until no own order is alive or the limit has passed, checked before each cycle.
void ZvMarketMaker::Stop(const std::string& reason) {
  CheckLoopThread();
  strategy->Stop(reason);
  // A stopped core answers nothing: there is nothing to wait for.
  if (ZvApiData::IsCoreStopped()) return;
  const auto start = std::chrono::steady_clock::now();
  while (HasAliveOrders()) {
    if (std::chrono::steady_clock::now() - start > kDrainLimit) break;
    api->RunOnce(0);
    strategy->RunOnce();
  }
}

// Only keys present change and unknown keys are ignored; keys apply in this order, so a failing
// cast throws after earlier ones are set.
void ZvMarketMaker::SetMarketMakerConfig(py::kwargs kwargs) {
  CheckLoopThread();
  auto& s = *strategy;
  auto set_int = [&kwargs](const char* key, int32_t& member) {
    if (kwargs.contains(key)) member = CastOrThrow<int32_t>(kwargs[key]);
  };
  auto set_bool = [&kwargs](const char* key, bool& member) {
    if (kwargs.contains(key)) member = CastOrThrow<bool>(kwargs[key]);
  };
  auto set_double = [&kwargs](const char* key, double& member) {
    if (kwargs.contains(key)) member = CastOrThrow<double>(kwargs[key]);
  };
  set_int("quote_spread", s.quote_spread);
  set_int("quote_volume", s.quote_volume);
  set_int("quote_spread_2", s.quote_spread_2);
  set_int("quote_volume_2", s.quote_volume_2);
  set_int("min_position_volume", s.min_position_volume);
  set_int("bid_min_volume", s.bid_min_volume);
  set_int("ask_min_volume", s.ask_min_volume);
  set_bool("use_quote_command", s.use_quote_command);
  set_int("spread_limit", s.spread_limit);
  set_int("price_limit", s.price_limit);
  // time_range adds to the existing map instead of replacing it.
  if (kwargs.contains("time_range")) SetTimeRange(s.time_range, kwargs["time_range"]);
  set_int("net_position_limit", s.net_position_limit);
  set_double("close_profit_limit", s.close_profit_limit);
  set_double("move_speed_limit", s.move_speed_limit);
  set_double("pause_seconds_when_trade", s.pause_seconds_when_trade);
  set_bool("run_hedge", s.run_hedge);
  if (kwargs.contains("hedge_instrument_id")) {
    s.hedge_instrument_id = CastOrThrow<std::string>(kwargs["hedge_instrument_id"]);
  }
  set_int("hedge_order_max_price_adjust", s.hedge_order_max_price_adjust);
}

}  // namespace Zelvar2
