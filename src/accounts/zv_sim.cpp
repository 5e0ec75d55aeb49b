/*
 * Runs the local simulated account against the core. The constructor prepares a login request
 * keyed by account_id, or by text made from the object's address when that is empty. Login sends
 * it, waits for readiness, then moves the core's opening balance to init_balance with one
 * transfer. Margin and commission setters send commands through SendChecked. The getters prefer
 * the account's Rate node in the store and fall back to the contract's instrument record.
 * Subscription request ids come from a Lehmer generator seeded from the clock.
 */
#include "accounts/zv_sim.h"

#include <cmath>
#include <ctime>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "accounts/order_notice.h"
#include "common/common.h"
#include "ostrel/time.h"

namespace Zelvar2 {

namespace fu = ostrel::future;

uint64_t ZvSim::RequestIdSeed(int64_t seconds) {
  // The cast keeps only the low 32 bits of the reading, so readings 2^32 seconds apart give the
  // same seed.
  return LehmerSeed(static_cast<uint64_t>(static_cast<uint32_t>(seconds)));
}

ZvSim::ZvSim(double init_balance_, const std::string& account_id) {
  RefuseNulInId(account_id, "account_id");
  is_backtest = false;
  request_id_state = RequestIdSeed(static_cast<int64_t>(std::time(nullptr)));
  // Each unnamed account gets a key of its own, because the text derives from this object's
  // address.
  user_key = account_id.empty() ? AccountAddressText(this) : account_id;
  init_balance = init_balance_;
  req_login = std::make_shared<fu::ReqLogin>();
  req_login->user_key = user_key;
  req_login->timeout_ms = ostrel::kLoginTimeoutMs;
  req_login->backend = kLocalSimBackend;
  req_login->user_name = user_key;
  req_login->broker_id = "ZvSim";
  account_kind = kAccountKindSim;
}

void ZvSim::SendChecked(const std::shared_ptr<ostrel::UserCommand>& command) {
  ZvSyncRequest(Core(), command, kSyncWaitMs);
  if (command->result_code != 0) throw std::runtime_error(CommandErrorText(*command));
}

void ZvSim::Login() {
  SendLogin(FreshLogin(*req_login));
  WaitLoginReady();

  auto transfer = std::make_shared<fu::TransferMoney>();
  transfer->timeout_ms = ostrel::kCommandTimeoutMs;
  transfer->user_key = user_key;
  // Worked example: init_balance 2000000 gives amount 8000000 with is_deposit false, a withdrawal.
  // 10000000 still sends a transfer, of amount 0.
  transfer->amount = std::fabs(init_balance - kOpeningBalance);
  transfer->is_deposit = init_balance > kOpeningBalance;
  SendChecked(transfer);
}

void ZvSim::EnableBacktestMode() { is_backtest = true; }

void ZvSim::SubInstrumentInfo(const std::string& symbol) {
  const auto& core = Core();
  // The generator advances before every subscription, so consecutive requests carry different ids.
  request_id_state = LehmerNext(request_id_state);
  auto command = std::make_shared<ostrel::md::SubscribeObjectInfo>();
  command->timeout_ms = ostrel::kCommandTimeoutMs;
  command->request_id = std::to_string(request_id_state);
  command->symbols = {symbol};
  command->expired = 2;
  command->has_night = 2;
  // Only backtest mode stamps the query with the current time in nanoseconds; live mode sends -1.
  command->query_time = is_backtest ? ostrel::NowAsEpochNano() : -1;
  ZvSyncRequest(core, command, kSyncWaitMs);
  if (command->result_code != 0) throw std::runtime_error("合约订阅信息订阅失败:" + command->error_msg);
}

double ZvSim::SetMargin(const std::string& symbol, double margin) {
  auto command = std::make_shared<fu::SetMarginRate>();
  command->timeout_ms = ostrel::kCommandTimeoutMs;
  command->user_key = user_key;
  command->symbol = symbol;
  command->margin = margin;
  SendChecked(command);
  return margin;
}

double ZvSim::GetMargin(const std::string& symbol) {
  // A per-account rate whose first margin entry is not NaN wins over the contract's own margin.
  if (auto rate = FindRate(symbol)) {
    const auto latest = rate->latest;
    if (latest && !latest->margin_rates.empty() && !std::isnan(latest->margin_rates[0].per_lot)) {
      return latest->margin_rates[0].per_lot;
    }
  }
  // The contract's own margin, from the store only: no subscription here.
  auto instrument = FindInstrument(symbol);
  if (!instrument) {
    throw std::invalid_argument("合约 " + symbol + " 的合约信息尚未订阅, 请先订阅该合约 (如 get_quote) 再查询保证金.");
  }
  return instrument->margin;
}

double ZvSim::SetCommission(const std::string& symbol, double commission, const std::string& type) {
  // Checked before anything is sent, so a refused type leaves the core untouched.
  if (type == "CLOSETODAY" && ExchangeOf(symbol) != "SHFE") {
    throw std::invalid_argument("非上期所合约不支持平今 CLOSETODAY.");
  }
  Core();
  SubInstrumentInfo(symbol);
  auto command = std::make_shared<fu::SetCommissionRate>();
  command->timeout_ms = ostrel::kCommandTimeoutMs;
  command->user_key = user_key;
  command->symbol = symbol;
  // Entries left NaN are not set: index 0 is open, 1 close, 2 close-today. For example, "CLOSE"
  // with 3.0 sends {NaN, 3.0, NaN}, and a type matching no branch sends all three NaN.
  command->commissions = {kNaN, kNaN, kNaN};
  if (type == "ALL") {
    command->commissions = {commission, commission, commission};
  } else if (type == "OPEN") {
    command->commissions[0] = commission;
  } else if (type == "CLOSE") {
    command->commissions[1] = commission;
  } else if (type == "CLOSETODAY") {
    command->commissions[2] = commission;
  }
  SendChecked(command);
  return commission;
}

double ZvSim::GetCommission(const std::string& symbol, const std::string& type) {
  // Runs for every type, so an unknown contract raises std::invalid_argument even when a rate
  // would have answered.
  const double fallback = RequireInstrument(symbol)->commission;
  int index = -1;
  if (type == "OPEN") index = 0;
  if (type == "CLOSE") index = 1;
  if (type == "CLOSETODAY") index = 2;
  if (index >= 0) return GetCommissionByOffset(FindRate(symbol), index, fallback);
  // "ALL" and any other text: the contract's own (the core shows there a commission set for
  // all offsets alike).
  return fallback;
}

double ZvSim::GetCommissionByOffset(const NodePtr<fu::Rate>& node, int index, double fallback) {
  if (!node || !node->latest || index < 0) return fallback;
  const auto& rates = node->latest->commission_rates;
  // Example: with two entries, index 2 is out of range and yields the fallback, as does a NaN
  // entry.
  if (static_cast<size_t>(index) >= rates.size() || std::isnan(rates[index].per_lot)) return fallback;
  return rates[index].per_lot;
}

NodePtr<fu::Rate> ZvSim::FindRate(const std::string& symbol) {
  return FindNode<fu::Rate>(Store(), user_key + "|" + InstrumentOf(symbol));
}

std::shared_ptr<const ostrel::md::Instrument> ZvSim::FindInstrument(const std::string& symbol) {
  ostrel::NodeDb& db = Store();
  std::lock_guard<std::recursive_mutex> lock(db.mutex());
  auto& nodes = db.NodeMap<ostrel::md::Instrument>();
  auto it = nodes.find(symbol);
  return it == nodes.end() || !it->second ? nullptr : it->second->latest;
}

std::shared_ptr<const ostrel::md::Instrument> ZvSim::RequireInstrument(const std::string& symbol) {
  auto instrument = FindInstrument(symbol);
  if (!instrument) {
    // Exactly one subscription attempt; a second miss means the core does not know the symbol.
    SubInstrumentInfo(symbol);
    instrument = FindInstrument(symbol);
  }
  if (!instrument) {
    throw std::invalid_argument("合约代码 " + symbol + " 不存在, 请检查合约代码是否填写正确.");
  }
  return instrument;
}

}  // namespace Zelvar2
