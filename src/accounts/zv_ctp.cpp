/*
 * Builds the counter login command shared by ZvCtp and ZvRohon, logs a ZvCtp account in, and reads
 * margin ratios. Login sends the command, runs the core until the login snapshot is ready, binds
 * the account to the user, and then requests settlement confirmation. GetMarginRate answers at
 * once from a stored Rate record. Otherwise it queries the counter and runs the core until the
 * record appears or the query is refused.
 */
#include "accounts/zv_ctp.h"

#include <limits>
#include <mutex>
#include <stdexcept>

#include "common/common.h"

namespace Zelvar2 {

namespace fu = ostrel::future;

namespace {
constexpr int32_t kCtpBackend = 0;
}  // namespace

std::shared_ptr<fu::ReqLogin> CounterLogin(int32_t backend, const std::string& product_info, const std::string& td_url,
                                           const std::string& broker_id, const std::string& app_id,
                                           const std::string& auth_code, const std::string& user_name,
                                           const std::string& password) {
  // The three ids pass through RefuseNulInId before the command object is created.
  RefuseNulInId(broker_id, "broker_id");
  RefuseNulInId(app_id, "app_id");
  RefuseNulInId(user_name, "user_name");
  auto login = std::make_shared<fu::ReqLogin>();
  login->user_key = user_name;
  login->timeout_ms = ostrel::kLoginTimeoutMs;
  login->backend = backend;
  login->product_info = product_info;
  login->broker_id = broker_id;
  // The same broker id fills both broker fields, and the front list holds the one trading address
  // given.
  login->counter_broker_id = broker_id;
  login->front_urls = {td_url};
  login->app_id = app_id;
  login->auth_code = auth_code;
  login->user_name = user_name;
  login->password = password;
  return login;
}

ZvCtp::ZvCtp(const std::string& td_url, const std::string& broker_id, const std::string& app_id,
             const std::string& auth_code, const std::string& user_name, const std::string& password,
             int default_trading_unit) {
  user_key = user_name;
  req_login = CounterLogin(kCtpBackend, "HALVEX_ZV_1.0", td_url, broker_id, app_id, auth_code, user_name, password);
  account_kind = kAccountKindCtp;
  EnableTradingUnit(default_trading_unit);
}

void ZvCtp::Login() {
  if (!auth) throw std::runtime_error("ZvApi 实例未正确初始化.");
  // FreshLogin hands the core a copy, so req_login keeps the caller's settings and can be sent
  // again on a later Login.
  Core()->AsyncRequest<fu::ReqLogin>(FreshLogin(*req_login), [](std::shared_ptr<fu::ReqLogin> done) {
    if (done->result_code != 0) throw std::runtime_error("用户登录失败, " + done->error_msg);
  });
  WaitLoginReady();
  // Only an account the counter accepted is bound to the user.
  BindAccountIfNeeded(auth, req_login->user_name);

  // Settlement confirmation comes last: only after the login snapshot is ready and the account is
  // bound.
  auto confirm = std::make_shared<fu::ConfirmSettlementInfo>();
  confirm->user_key = user_key;
  confirm->timeout_ms = ostrel::kCommandTimeoutMs;
  Core()->Request(confirm);
}

std::vector<double> ZvCtp::GetRates(std::shared_ptr<ostrel::ContentNode<fu::Rate>> rate) {
  // Example: a record whose single margin entry has ratio 0.1 gives [0.1, NaN]. A null node, or
  // one with no latest version, gives [NaN, NaN].
  std::vector<double> out{kNaN, kNaN};
  const auto latest = rate ? rate->latest : nullptr;
  if (!latest) return out;
  if (latest->margin_rates.size() >= 1) out[0] = latest->margin_rates[0].ratio;
  if (latest->margin_rates.size() >= 2) out[1] = latest->margin_rates[1].ratio;
  return out;
}

std::vector<double> ZvCtp::GetMarginRate(std::shared_ptr<ostrel::ZvApi> core, const std::string& symbol,
                                         std::function<void(const std::string&)> notify) {
  ostrel::NodeDb& db = Store();
  // Rate records are keyed by user key and instrument: user_key "u1" and symbol "EX.abc" give
  // "u1|abc".
  const std::string key = user_key + "|" + InstrumentOf(symbol);
  if (auto rate = FindNode<fu::Rate>(db, key); rate && rate->latest) return GetRates(rate);

  auto query = std::make_shared<fu::QueryMarginRate>();
  query->aux_code = ostrel::kMarginRateQueryAuxCode;
  query->user_key = user_key;
  query->timeout_ms = ostrel::kCommandTimeoutMs;
  query->exchange_id = ExchangeOf(symbol);
  query->instrument_id = InstrumentOf(symbol);
  // A refused query ends the wait at once (reported through `notify`) instead of running into
  // the 60 s time-out; the result is then [NaN, NaN].
  auto failed = std::make_shared<bool>(false);
  // The flag is held by shared pointer, so the callback can still set it even if it runs after
  // this method has returned.
  core->AsyncRequest<fu::QueryMarginRate>(query, [notify, failed](std::shared_ptr<fu::QueryMarginRate> done) {
    if (done->result_code == 0) return;
    *failed = true;
    if (notify) notify("合约保证金率查询失败," + done->error_msg);
  });
  NodePtr<fu::Rate> found;
  // The ratios arrive as a Rate record in the store rather than in the command, so each cycle
  // looks the key up again.
  RunUntilReady(core, [&db, &found, key, failed] {
    found = FindNode<fu::Rate>(db, key);
    return (found && found->latest) || *failed;
  }, 60);
  return GetRates(found);
}

}  // namespace Zelvar2
