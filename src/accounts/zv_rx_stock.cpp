/*
 * Logs the simulated securities account into the core. Login needs auth set, builds a securities
 * login request whose key, user name and password are all the user id plus a fixed suffix, and
 * sends it synchronously, raising std::runtime_error on a nonzero result code. It then keeps the
 * core running until the login node in the store shows both ready flags on its snapshot.
 */
#include "accounts/zv_rx_stock.h"

#include <mutex>
#include <stdexcept>

#include "accounts/zv_auth.h"
#include "common/common.h"
#include "ostrel/security.h"

namespace Zelvar2 {

namespace se = ostrel::security;

namespace {

constexpr long kSyncWaitMs = 60000;
constexpr int32_t kLoginTimeoutMs = 30000;
constexpr int kReadyLimit = 60;

}  // namespace

// An empty td_url falls back to the library's securities front address.
ZvRxStock::ZvRxStock(int default_trading_unit, const std::string& td_url_)
    : td_url(td_url_.empty() ? std::string(ostrel::trading::kRxStockFrontUrl) : td_url_) {
  account_kind = kAccountKindRxStock;
  EnableTradingUnit(default_trading_unit);
}

void ZvRxStock::Login() {
  if (!auth) throw std::runtime_error("ZvApi 实例未正确初始化.");
  user_key = auth->user_id + ostrel::trading::kRxStockKeySuffix;
  stock_req_login = std::make_shared<se::ReqLogin>();
  stock_req_login->user_key = user_key;
  stock_req_login->timeout_ms = kLoginTimeoutMs;
  stock_req_login->backend = ostrel::trading::kRxStockBackend;
  stock_req_login->broker_id = ostrel::trading::kRxStockBrokerId;
  stock_req_login->user_name = user_key;
  stock_req_login->password = user_key;
  stock_req_login->front_url = td_url;
  stock_req_login->access_token = auth->access_token;

  ZvSyncRequest(Core(), stock_req_login, kSyncWaitMs);
  if (stock_req_login->result_code != 0) {
    throw std::runtime_error("用户登录失败, " + stock_req_login->error_msg);
  }

  ostrel::NodeDb& db = Store();
  // Copied so the readiness check owns its key rather than referring to the member.
  const std::string key = user_key;
  RunUntilReady(Core(), [&db, key] {
    std::lock_guard<std::recursive_mutex> lock(db.mutex());
    auto& nodes = db.NodeMap<se::LoginContent>();
    auto it = nodes.find(key);
    if (it == nodes.end() || !it->second) return false;
    const auto snapshot = it->second->snapshot;
    return snapshot && snapshot->ready_flag_1 && snapshot->ready_flag_2;
  }, kReadyLimit);
}

}  // namespace Zelvar2
