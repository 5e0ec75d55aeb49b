/*
 * Sets up the relay account's login command from its constructor arguments, then logs in on
 * demand. Login needs the auth set beforehand. It fills a missing front address by broker and
 * sends a copy of the stored command. It waits for the login content to become ready, binds the
 * account to the user, and then requests settlement confirmation.
 */
#include "accounts/zv_account.h"

#include <stdexcept>

#include "accounts/zv_auth.h"
#include "accounts/zv_http_client.h"
#include "common/common.h"
#include "ostrel/halvex_id.h"

namespace Zelvar2 {

namespace fu = ostrel::future;

namespace {
constexpr int32_t kRelayBackend = 3;
}  // namespace

ZvAccount::ZvAccount(const std::string& broker_id, const std::string& account_id, const std::string& password,
                     int default_trading_unit, const std::string& td_url) {
  RefuseNulInId(broker_id, "broker_id");
  RefuseNulInId(account_id, "account_id");
  user_key = account_id;
  req_login = std::make_shared<fu::ReqLogin>();
  req_login->user_key = user_key;
  req_login->timeout_ms = ostrel::kLoginTimeoutMs;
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
  if (!auth) throw std::runtime_error("ZvApi 实例未正确初始化.");
  // The looked-up address is written back into req_login, so a later Login does not repeat the
  // HTTP lookup.
  if (req_login->front_url.empty()) req_login->front_url = ZvHttpClient(auth).GetTradeUrl(req_login->broker_id);

  // A fresh copy is sent so that req_login keeps clean state and result fields for a later retry.
  // SendLogin throws on a nonzero result before the wait starts.
  SendLogin(FreshLogin(*req_login));
  WaitLoginReady();
  // Only an account the counter accepted is bound to the user.
  BindAccountIfNeeded(auth, req_login->user_name);

  auto confirm = std::make_shared<fu::ConfirmSettlementInfo>();
  confirm->user_key = user_key;
  confirm->timeout_ms = ostrel::kCommandTimeoutMs;
  ZvSyncRequest(Core(), confirm, kSyncWaitMs);  // its result is not examined
}

}  // namespace Zelvar2
