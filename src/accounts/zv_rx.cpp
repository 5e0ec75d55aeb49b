/*
 * Logs the simulated futures account in under the identity user's id. Login builds a fresh login
 * command from that id and the access token, and binds the account on the identity service when it
 * is not yet listed. It then sends the command synchronously and runs the core until the user's
 * login snapshot has both ready flags.
 */
#include "accounts/zv_rx.h"

#include <mutex>
#include <stdexcept>

#include "accounts/zv_auth.h"
#include "accounts/zv_http_client.h"
#include "common/common.h"
#include "ostrel/halvex_id.h"
#include "ostrel/security.h"

namespace Zelvar2 {

namespace fu = ostrel::future;

namespace {

constexpr long kSyncWaitMs = 60000;
constexpr int32_t kLoginTimeoutMs = 30000;
constexpr int kReadyLimit = 60;

}  // namespace

ZvRx::ZvRx(int default_trading_unit, const std::string& td_url_)
    : td_url(td_url_.empty() ? std::string(ostrel::trading::kRxFrontUrl) : td_url_) {
  account_kind = kAccountKindRx;
  EnableTradingUnit(default_trading_unit);
}

void ZvRx::Login() {
  if (!auth) throw std::runtime_error("ZvApi 实例未正确初始化.");
  // user_key is taken from the logged-in user here rather than in the constructor, so it exists
  // only once auth is set.
  user_key = auth->user_id;
  req_login = std::make_shared<fu::ReqLogin>();
  req_login->user_key = user_key;
  req_login->timeout_ms = kLoginTimeoutMs;
  req_login->backend = ostrel::trading::kRxBackend;
  req_login->broker_id = ostrel::trading::kRxBrokerId;
  req_login->user_name = user_key;
  req_login->password = user_key;
  req_login->front_url = td_url;
  req_login->access_token = auth->access_token;

  if (auth->identity_client && !auth->identity_client->IsAccountBound(user_key)) {
    ZvHttpClient(auth).BindAccount(user_key);
  }

  // The result code is checked after the synchronous wait, so a refusal surfaces as a
  // runtime_error before any waiting for readiness.
  ZvSyncRequest(Core(), req_login, kSyncWaitMs);
  if (req_login->result_code != 0) throw std::runtime_error("用户登录失败, " + req_login->error_msg);

  ostrel::NodeDb& db = Store();
  const std::string key = user_key;
  RunUntilReady(Core(), [&db, key] {
    std::lock_guard<std::recursive_mutex> lock(db.mutex());
    auto& nodes = db.NodeMap<fu::LoginContent>();
    auto it = nodes.find(key);
    if (it == nodes.end() || !it->second) return false;
    const auto snapshot = it->second->snapshot;
    return snapshot && snapshot->ready_flag_1 && snapshot->ready_flag_2;
  }, kReadyLimit);
}

}  // namespace Zelvar2
