#include "accounts/zv_rx_stock.h"

#include <stdexcept>

#include "accounts/zv_auth.h"
#include "accounts/zv_rx.h"
#include "common/common.h"
#include "ostrel/security.h"

namespace Zelvar2 {

namespace se = ostrel::security;

ZvRxStock::ZvRxStock(int default_trading_unit, const std::string& td_url_)
    : td_url(td_url_.empty() ? std::string(ostrel::trading::kRxStockFrontUrl) : td_url_) {
  account_kind = kAccountKindRxStock;
  EnableTradingUnit(default_trading_unit);
}

void ZvRxStock::Login() {
  if (!auth) throw std::runtime_error("ZvApi 实例未正确初始化.");
  user_key = auth->user_id + ostrel::trading::kRxStockKeySuffix;
  stock_req_login = ServiceLogin<se::ReqLogin>(user_key, ostrel::trading::kRxStockBackend,
                                               ostrel::trading::kRxStockBrokerId, td_url, auth->access_token);
  SendLogin(stock_req_login);
  WaitStockLoginReady();
}

}  // namespace Zelvar2
