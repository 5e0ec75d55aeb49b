#include "accounts/zv_rx.h"

#include <stdexcept>

#include "accounts/zv_auth.h"
#include "accounts/zv_http_client.h"
#include "common/common.h"
#include "ostrel/halvex_id.h"
#include "ostrel/security.h"

namespace Zelvar2 {

namespace fu = ostrel::future;

ZvRx::ZvRx(int default_trading_unit, const std::string& td_url_)
    : td_url(td_url_.empty() ? std::string(ostrel::trading::kRxFrontUrl) : td_url_) {
  account_kind = kAccountKindRx;
  EnableTradingUnit(default_trading_unit);
}

void ZvRx::Login() {
  if (!auth) throw std::runtime_error("ZvApi 实例未正确初始化.");
  user_key = auth->user_id;
  req_login = ServiceLogin<fu::ReqLogin>(user_key, ostrel::trading::kRxBackend, ostrel::trading::kRxBrokerId, td_url,
                                         auth->access_token);
  if (auth->identity_client && !auth->identity_client->IsAccountBound(user_key)) {
    ZvHttpClient(auth).BindAccount(user_key);
  }
  SendLogin(req_login);
  WaitLoginReady();
}

}  // namespace Zelvar2
