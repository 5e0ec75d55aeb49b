#include "accounts/zv_account.h"

#include <mutex>
#include <stdexcept>

#include "accounts/zv_auth.h"
#include "accounts/zv_http_client.h"
#include "common/common.h"
#include "ostrel/halvex_id.h"

namespace Zelvar2 {

namespace fu = ostrel::future;

namespace {
constexpr long kSyncWaitMs = 60000;
constexpr int32_t kLoginTimeoutMs = 30000;
constexpr int32_t kCommandTimeoutMs = 10000;
constexpr int32_t kRelayBackend = 3;
}  // namespace

bool LoginContentReady(ostrel::NodeDb& db, const std::string& key) {
  std::lock_guard<std::recursive_mutex> lock(db.mutex());
  auto& nodes = db.NodeMap<fu::LoginContent>();
  auto it = nodes.find(key);
  if (it == nodes.end() || !it->second) return false;
  const auto snapshot = it->second->snapshot;
  return snapshot && snapshot->ready_flag_1 && snapshot->ready_flag_2;
}

void BindAccountIfNeeded(const std::shared_ptr<ZvAuth>& user, const std::string& account) {
  if (!user) throw std::runtime_error("ZvApi 实例未正确初始化.");
  if (user->identity_client && user->identity_client->IsAccountBound(account)) return;
  ZvHttpClient(user).BindAccount(account);
}

std::shared_ptr<fu::ReqLogin> FreshLogin(const fu::ReqLogin& login) {
  auto copy = std::make_shared<fu::ReqLogin>(login);
  copy->state = 0;
  copy->result_code = 0;
  copy->error_msg.clear();
  return copy;
}

ZvAccount::ZvAccount(const std::string& broker_id, const std::string& account_id, const std::string& password,
                     int default_trading_unit, const std::string& td_url) {
  user_key = account_id;
  req_login = std::make_shared<fu::ReqLogin>();
  req_login->user_key = user_key;
  req_login->timeout_ms = kLoginTimeoutMs;
  req_login->backend = kRelayBackend;
  req_login->broker_id = broker_id;
  req_login->relay_product_info = "HALVEX_ZV_1.0";
  req_login->user_name = account_id;
  req_login->password = password;
  req_login->front_url = td_url;
  account_kind = kAccountKindRelay;
  EnableTradingUnit(default_trading_unit);
}

void ZvAccount::Login() {
  BindAccountIfNeeded(auth, req_login->user_name);
  if (req_login->front_url.empty()) req_login->front_url = ZvHttpClient(auth).GetTradeUrl(req_login->broker_id);

  auto login = FreshLogin(*req_login);
  ZvSyncRequest(Core(), login, kSyncWaitMs);
  if (login->result_code != 0) throw std::runtime_error("用户登录失败, " + login->error_msg);

  ostrel::NodeDb& db = Store();
  const std::string key = user_key;
  RunUntilReady(Core(), [&db, key] { return LoginContentReady(db, key); }, 60);

  auto confirm = std::make_shared<fu::ConfirmSettlementInfo>();
  confirm->user_key = user_key;
  confirm->timeout_ms = kCommandTimeoutMs;
  ZvSyncRequest(Core(), confirm, kSyncWaitMs);  // its result is not examined
}

}  // namespace Zelvar2
